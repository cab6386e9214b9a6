#include "ui/application.h"

int main(int argc, char** argv) { return penvale::runApplication(argc, argv); }
