/* A client tool of the support library, built against an installed copy. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fwhub/support.h>

int main(int argc, char **argv) {
  /* Each failure ends with its own exit code: 2 for a wrong argument count, 3 for a list that
     cannot be created, 4 for no folded copy. */
  if (argc != 2) return 2;
  FILE *list = fopen(argv[1], "w");
  if (list == NULL) return 3;
  fputs("# a whitelist\nexample.com/*\n", list);
  fclose(list);

  char *folded = lowercase_dup("HTTPS://Example.COM/Path");
  if (folded == NULL) return 4;
  const int listed = is_in_url_whitelist("https://Example.COM/Path", argv[1]);
  const int other = is_in_url_whitelist("https://example.community", argv[1]);
  printf("consumer: folded=%s listed=%d other=%d\n", skip_prefix(folded, "https://"), listed,
         other);
  /* The folded copy is heap memory that main owns, so it is freed here. */
  free(folded);
  free_cached_values();
  return 0;
}
