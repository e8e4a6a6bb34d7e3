/* A library with two of the three functions a table of the test declares. */
int standin_add(int a, int b) {
    return a + b;
}
int standin_negate(int a) {
    return -a;
}
