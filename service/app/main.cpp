// Process entry of the session border controller.
#include <cstdio>

int main(int argc, char** argv)
{
   if (argc < 2)
   {
      std::fprintf(stderr, "usage: %s [-c] <configuration file>\n", argv[0]);
      return 1;
   }
   return 1;
}
