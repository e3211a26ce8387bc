// The program of a layer's link check: everything it needs comes from the
// layer's library, linked whole.
int main() { return 0; }
