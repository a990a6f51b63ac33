/* A library that the installer's tests link a stub program against and then leave out of the
   loader's search path, so that the installed program would not start. */
int quillmarrow_missing_library(void) { return 1; }
