#include <iostream>

#include "Cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return cli::BoardsimMain(args, std::cout, std::cerr);
}
