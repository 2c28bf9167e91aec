// Must be refused: a call into a host library.
extern "C" void* malloc(unsigned Size);
void* Grab() { return malloc(4); }
