/*
 * Sets up buffered progress output before run handles the arguments and gives the status.
 */
#include "route.h"

int main(int argc, char **argv) {
  webrelay::buffer_progress_output();
  return webrelay::run(argc, argv);
}
