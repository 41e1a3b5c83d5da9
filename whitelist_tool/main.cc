/*
 * Passes the arguments and the standard streams to run, and exits with its result.
 */
#include <cstdio>

#include "cli.h"

int main(int argc, char **argv) {
  return webrelay::whitelist_tool::run(argc, argv, stdout, stderr);
}
