// The plug-in core library; it exports the serviceability layer and the
// plug-in utility library it links in whole. Its own code joins here as it
// is written.
