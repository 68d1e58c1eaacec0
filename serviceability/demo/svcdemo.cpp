// Placeholder until the serviceability layer is complete.
int main() { return 0; }
