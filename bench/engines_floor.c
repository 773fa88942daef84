/* The engines' own work in a rule run, with nothing of ours around it: one
 * process, both libraries linked, the YARA rules compiled and the ClamAV
 * database loaded once, and each file scanned from memory by both, as the
 * self-tests do. What a rule run costs beyond this program is ours to cut.
 *
 *   engines_floor RULES.yar DATABASE.ndb FILE...
 *
 * Prints nothing and exits 0 when every file matched in both engines. With
 * CORVELAN_FLOOR_STEPS set it prints the milliseconds of each step. */
#include <clamav.h>
#include <yara.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static unsigned char* ReadAll(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return NULL;
  fseek(file, 0, SEEK_END);
  *size = (size_t)ftell(file);
  rewind(file);
  unsigned char* data = malloc(*size + 1);
  if (data != NULL && fread(data, 1, *size, file) != *size) {
    free(data);
    data = NULL;
  }
  fclose(file);
  if (data != NULL) data[*size] = 0;
  return data;
}

static int OnYara(YR_SCAN_CONTEXT* context, int message, void* data, void* user) {
  (void)context;
  (void)data;
  if (message == CALLBACK_MSG_RULE_MATCHING) *(int*)user = 1;
  return CALLBACK_CONTINUE;
}

static void Quiet(enum cl_msg severity, const char* full, const char* msg, void* context) {
  (void)severity;
  (void)full;
  (void)msg;
  (void)context;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s RULES.yar DATABASE.ndb FILE...\n", argv[0]);
    return 2;
  }
  const int steps = getenv("CORVELAN_FLOOR_STEPS") != NULL;
  double mark[8];
  mark[0] = Now();

  size_t size = 0;
  unsigned char* text = ReadAll(argv[1], &size);
  YR_COMPILER* compiler = NULL;
  YR_RULES* rules = NULL;
  if (text == NULL || yr_initialize() != ERROR_SUCCESS ||
      yr_compiler_create(&compiler) != ERROR_SUCCESS ||
      yr_compiler_add_string(compiler, (const char*)text, NULL) != 0 ||
      yr_compiler_get_rules(compiler, &rules) != ERROR_SUCCESS) {
    fprintf(stderr, "%s: does not compile\n", argv[1]);
    return 1;
  }
  yr_compiler_destroy(compiler);
  free(text);
  mark[1] = Now();

  cl_set_clcb_msg(Quiet);
  struct cl_engine* engine = NULL;
  unsigned int signatures = 0;
  if (cl_init(CL_INIT_DEFAULT) != CL_SUCCESS || (engine = cl_engine_new()) == NULL) return 1;
  mark[2] = Now();
  cl_engine_set_num(engine, CL_ENGINE_DISABLE_CACHE, 1);
  /* As a rule run loads a database without fully fixed signatures. */
  cl_engine_set_num(engine, CL_ENGINE_AC_ONLY, 1);
  if (cl_load(argv[2], engine, &signatures, CL_DB_STDOPT) != CL_SUCCESS ||
      cl_engine_compile(engine) != CL_SUCCESS) {
    fprintf(stderr, "%s: does not load\n", argv[2]);
    return 1;
  }
  mark[3] = Now();

  int missed = 0;
  double yara = 0, clamav = 0;
  for (int i = 3; i < argc; ++i) {
    unsigned char* data = ReadAll(argv[i], &size);
    if (data == NULL) return 1;
    double start = Now();
    int matched = 0;
    yr_rules_scan_mem(rules, data, size, 0, OnYara, &matched, 60);
    missed += !matched;
    double middle = Now();
    struct cl_scan_options options;
    memset(&options, 0, sizeof options);
    options.parse = ~0u;
    const char* name = NULL;
    cl_fmap_t* map = cl_fmap_open_memory(data, size);
    missed += cl_scanmap_callback(map, NULL, &name, NULL, engine, &options, NULL) != CL_VIRUS;
    cl_fmap_close(map);
    clamav += Now() - middle;
    yara += middle - start;
    free(data);
  }
  mark[4] = Now();
  yr_rules_destroy(rules);
  yr_finalize();
  cl_engine_free(engine);
  mark[5] = Now();
  if (steps) {
    fprintf(stderr,
            "yara compile %.2f  clamav init %.2f  load %.2f  scans: yara %.2f clamav %.2f  "
            "freeing %.2f ms\n",
            mark[1] - mark[0], mark[2] - mark[1], mark[3] - mark[2], yara, clamav,
            mark[5] - mark[4]);
  }
  return missed == 0 ? 0 : 1;
}
