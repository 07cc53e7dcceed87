// The stdio test bridge; filled in with the command layer.
int main() { return 1; }
