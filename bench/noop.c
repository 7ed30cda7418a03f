/* The floor for start-up timings: a process that does nothing. */
int main(void) { return 0; }
