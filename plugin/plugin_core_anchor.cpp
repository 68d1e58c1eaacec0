// The plug-in core library; for now it exports the serviceability layer it
// links in whole. Its own code joins here as it is written.
