// Must be refused: a global with a dynamic initializer.
struct WithConstructor {
  WithConstructor();
  int Value;
};
WithConstructor Global;
