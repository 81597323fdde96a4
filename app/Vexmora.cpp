#include "StartUp.h"

int main(int argc, char** argv)
{
    return RunVexmora(argc, argv);
}
