#include "cli/wkCliOptions.h"
int main() { return 0; }
