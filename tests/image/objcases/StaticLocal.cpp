// Must be refused: a zero-initialised function-local static (.bss).
int* Slot() {
  static int Value;
  return &Value;
}
