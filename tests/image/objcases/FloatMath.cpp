// Must be refused: floating point needs helpers the module does not have.
double Scale(double A, double B) { return A * B; }
