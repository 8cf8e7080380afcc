// Entry point only: the program's start-up lives in the core library.
int main(int, char**) { return 0; }
