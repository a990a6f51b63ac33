/* A stand-in for the program in the installer's tests: it carries the version tag that
   make-release reads, and appends how it was started (its version and arguments) to the file
   named by QM_STUB_LOG, or prints it. */
#include <stdio.h>
#include <stdlib.h>

__attribute__((used)) static const char version_tag[] = "quillmarrow-surum=" STUB_VERSION;

int main(int argc, char** argv) {
  const char* log = getenv("QM_STUB_LOG");
  FILE* out = log ? fopen(log, "a") : stdout;
  if (!out) return 1;
  fputs(version_tag + sizeof "quillmarrow-surum=" - 1, out);
  for (int i = 1; i < argc; ++i) fprintf(out, " %s", argv[i]);
  fputc('\n', out);
  return fclose(out) == 0 ? 0 : 1;
}
