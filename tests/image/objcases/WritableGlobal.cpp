// Must be refused: an initialised writable global.
int Counter = 1;
int Bump() { return ++Counter; }
