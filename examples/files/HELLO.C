#include <stdio.h>

int main(void)
{
    printf("Hello from inside a Tolvane archive!\n");
    return 0;
}
