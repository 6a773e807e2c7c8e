#include "dozozur/run.hpp"

int main(int argc, char **argv) {
  return zolvan::fetcher::main(argc, argv);
}
