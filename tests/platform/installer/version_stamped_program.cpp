// Does nothing: only its .tavix_version section matters to the tests.
int main() { return 0; }
