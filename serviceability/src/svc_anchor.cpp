// Serviceability layer.
