// main.cpp - wndlist's entry: standard output on, then the window walk and the atom lists. Portable.
#include "support/debug.h"
#include "wndlist/wndlist.h"

int main() {
  enablestdoutsink();
  return wndlistwalk();
}
