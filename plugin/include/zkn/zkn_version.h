/* The version record that every program and library of the plug-in carries:
 * four texts, each a fixed marker followed by its value, stored as plain
 * strings so that kvzkn-version finds them in the file without loading it.
 *
 *   "@@@ Product @@@ "          the product name
 *   "@@@ Version Full @@@ "     four numbers and the build identifier,
 *                               "7.0.0.0 (250601a)"
 *   "@@@ Version Release @@@ "  the first three numbers
 *   "@@@ Version Product @@@ "  the first two numbers
 *
 * The values are settings of the build (zkn_version_record in
 * plugin/CMakeLists.txt), so each file carries the version of its own
 * build. Libraries also export pointers to the values past the markers
 * (kvzkn_product, kvzkn_version_full, kvzkn_version_release,
 * kvzkn_version_product); programs keep the texts only, with a copyright
 * line, and print them in their banner. */
#ifndef ZKN_VERSION_H
#define ZKN_VERSION_H

#include <stdio.h>

#ifndef ZKN_VERSION_PRODUCT_NAME
#define ZKN_VERSION_PRODUCT_NAME "Kvsarnik Web Plug-in"
#endif
#ifndef ZKN_VERSION_FULL_TEXT
#define ZKN_VERSION_FULL_TEXT "0.0.0.0 (000000a)"
#endif
#ifndef ZKN_VERSION_RELEASE_TEXT
#define ZKN_VERSION_RELEASE_TEXT "0.0.0"
#endif
#ifndef ZKN_VERSION_PRODUCT_TEXT
#define ZKN_VERSION_PRODUCT_TEXT "0.0"
#endif

#define ZKN_VERSION_MARKER_PRODUCT "@@@ Product @@@ "
#define ZKN_VERSION_MARKER_FULL "@@@ Version Full @@@ "
#define ZKN_VERSION_MARKER_RELEASE "@@@ Version Release @@@ "
#define ZKN_VERSION_MARKER_PRODUCT_VERSION "@@@ Version Product @@@ "

#define ZKN_VERSION_COPYRIGHT \
    "Part of Vortane web access control, an original implementation."

/* The four texts, each exactly as long as marker and value. */
#define ZKN_VERSION_TEXTS()                                                                                    \
    __attribute__((used)) const char kvzkn_product_embed[] = ZKN_VERSION_MARKER_PRODUCT ZKN_VERSION_PRODUCT_NAME; \
    __attribute__((used)) const char kvzkn_version_full_embed[] = ZKN_VERSION_MARKER_FULL ZKN_VERSION_FULL_TEXT;  \
    __attribute__((used)) const char kvzkn_version_release_embed[] =                                              \
        ZKN_VERSION_MARKER_RELEASE ZKN_VERSION_RELEASE_TEXT;                                                      \
    __attribute__((used)) const char kvzkn_version_product_embed[] =                                              \
        ZKN_VERSION_MARKER_PRODUCT_VERSION ZKN_VERSION_PRODUCT_TEXT;

/* A library's record: the texts and the four exported pointers. Once per
 * library, at namespace scope. Every library exports the same four names,
 * so each binds its own (protected): a module loaded beside
 * libkvzkn-proxy keeps its record instead of taking the first one loaded. */
#define ZKN_LIBRARY_VERSION_DATA()                                                                   \
    extern "C" {                                                                                     \
    ZKN_VERSION_TEXTS()                                                                              \
    extern __attribute__((visibility("protected"))) const char* const kvzkn_product =                \
        kvzkn_product_embed + sizeof(ZKN_VERSION_MARKER_PRODUCT) - 1;                                \
    extern __attribute__((visibility("protected"))) const char* const kvzkn_version_full =           \
        kvzkn_version_full_embed + sizeof(ZKN_VERSION_MARKER_FULL) - 1;                              \
    extern __attribute__((visibility("protected"))) const char* const kvzkn_version_release =        \
        kvzkn_version_release_embed + sizeof(ZKN_VERSION_MARKER_RELEASE) - 1;                        \
    extern __attribute__((visibility("protected"))) const char* const kvzkn_version_product =        \
        kvzkn_version_product_embed + sizeof(ZKN_VERSION_MARKER_PRODUCT_VERSION) - 1;                \
    }

/* A program's record: the texts, the copyright line and the banner
 * printer zkn_display_version_and_copyright(name): the product name and
 * the release, an empty line, the name and the full version, an empty
 * line, the copyright line. Once per program, at namespace scope of the
 * file of main. The texts stay inside the program (a library it links
 * exports the pointers of its own record). */
#define ZKN_PROGRAM_VERSION_DATA()                                                                          \
    namespace {                                                                                             \
    ZKN_VERSION_TEXTS()                                                                                     \
    __attribute__((used)) const char kvzkn_copyright[] = ZKN_VERSION_COPYRIGHT;                             \
    [[maybe_unused]] const char* zkn_version_product_name() {                                               \
        return kvzkn_product_embed + sizeof(ZKN_VERSION_MARKER_PRODUCT) - 1;                                \
    }                                                                                                       \
    [[maybe_unused]] const char* zkn_version_full() {                                                       \
        return kvzkn_version_full_embed + sizeof(ZKN_VERSION_MARKER_FULL) - 1;                              \
    }                                                                                                       \
    [[maybe_unused]] const char* zkn_version_release() {                                                    \
        return kvzkn_version_release_embed + sizeof(ZKN_VERSION_MARKER_RELEASE) - 1;                        \
    }                                                                                                       \
    [[maybe_unused]] void zkn_display_version_and_copyright(const char* name) {                             \
        printf("%s %s\n\n%s %s\n\n%s\n", zkn_version_product_name(), zkn_version_release(), name,           \
               zkn_version_full(), kvzkn_copyright);                                                        \
        fflush(stdout);                                                                                     \
    }                                                                                                       \
    }

#endif
