/* A stub program of the next version that cannot start: it needs missing_library. */
int quillmarrow_missing_library(void);

__attribute__((used)) static const char version_tag[] = "quillmarrow-surum=" STUB_VERSION;

int main(void) { return quillmarrow_missing_library() == 1 ? 0 : 1; }
