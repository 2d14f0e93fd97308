/* Prints the version the public header states: the numeric macros, then the string. */
#include <stdio.h>

#include <qelscale.h>

int main(void)
{
    printf("%d.%d.%d.%d %s\n", QELSCALE_VERSION_MAJOR, QELSCALE_VERSION_MINOR,
           QELSCALE_VERSION_PATCH, QELSCALE_VERSION_TWEAK, QELSCALE_VERSION_STRING);
    return 0;
}
