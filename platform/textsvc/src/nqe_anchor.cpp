// Text services: code sets, catalogs and locales over glibc.
