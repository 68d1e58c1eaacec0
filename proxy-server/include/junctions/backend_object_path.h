// The path of the object a request names as a back end sees it. Servlet
// containers and many application servers drop every segment's ";"
// parameters ("/private;x/" is "/private/") and then read "..;" as "..":
// the object that is authorized must be the one they act on, or a public
// object's name would let a request reach a protected one. The request
// itself is forwarded as the client sent it.
#ifndef JUNCTIONS_BACKEND_OBJECT_PATH_H
#define JUNCTIONS_BACKEND_OBJECT_PATH_H

#include <cstddef>
#include <string>

enum class BackendPath { same, rewritten, unreadable };

// `encodedPath` and `decodedPath` are a request's canonical path in its
// received encoding and decoded (HTTPUrl origPath and decodedPath); the
// first `keep` bytes of the decoded path (the junction point, 0 for a
// junction that gets the whole path) are not the back end's to resolve.
// Without a ";" in the encoded path the decoded path is the answer (same,
// nothing is copied). Otherwise every segment loses what follows its first
// ";", the result is decoded as the decoded path was (an encoded "%3b" is
// data, never a separator), and the dot and empty segments it then holds
// are resolved below the kept part, never above it (rewritten, into *out).
// unreadable: the result does not decode, or no longer begins with the
// kept part.
BackendPath backend_object_path(const std::string& encodedPath, const std::string& decodedPath, size_t keep,
                                std::string* out);

#endif
