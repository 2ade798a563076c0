// main.cpp - the devprov program's entry; the whole flow lives in devprov_core. Portable.
#include "devprov/devprov.h"

int main(int argc, char** argv) { return devprovmain(argc, argv); }
