// What lumidex's tools cannot avoid doing, as plain C, for the benchmark in
// bench/lumidex_bench.py to compare against: the list cut into as many
// slices as threads, and each thread, for its slice, runs MediaInfo once
// over all its files and then asks one ExifTool kept running for each file
// in turn, with lumidex's arguments. Nothing is parsed: MediaInfo's document
// and ExifTool's answers are read and dropped.
//
//   lumidex_floor [-1] THREADS MEDIAINFO EXIFTOOL PATHS_FILE
//
// With -1, each thread starts MediaInfo and then ExifTool for each file of its
// slice instead: the floor of a tool per file.
//
// Exit 1 when a tool cannot be run, 2 on usage.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static const char* g_mediainfo;
static const char* g_exiftool;
static char** g_paths;
static size_t g_count;
static size_t g_threads;
static int g_per_file;

static void die(const char* what) {
  fprintf(stderr, "lumidex_floor: %s: %s\n", what, strerror(errno));
  exit(1);
}

// Starts `argv` with stdout (and stderr) on a pipe of ours and, when `input`
// is given, stdin on another; gives the pid.
static pid_t start(char** argv, int* out, int* input) {
  int out_pipe[2];
  int in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || (input != NULL && pipe2(in_pipe, O_CLOEXEC) != 0)) {
    die("pipe");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (input != NULL) {
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  }
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ) != 0) {
    die(argv[0]);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(out_pipe[1]);
  *out = out_pipe[0];
  if (input != NULL) {
    close(in_pipe[0]);
    *input = in_pipe[1];
  }
  return pid;
}

// Reads `fd` until its end, or with `until` until what was read ends with it.
static void drain(int fd, const char* until) {
  static __thread char buffer[1 << 16];
  static __thread char tail[64];
  size_t want = until != NULL ? strlen(until) : 0;
  size_t have = 0;
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return;
    }
    if (until == NULL) {
      continue;
    }
    // Keeps the last bytes read, to look for the end mark across reads.
    for (ssize_t i = 0; i < n; ++i) {
      if (have == sizeof tail) {
        memmove(tail, tail + 1, sizeof tail - 1);
        --have;
      }
      tail[have++] = buffer[i];
    }
    if (have >= want && memcmp(tail + have - want, until, want) == 0) {
      return;
    }
  }
}

static void write_all(int fd, const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, text, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      die("write");
    }
    text += n;
    size -= (size_t)n;
  }
}

// Runs `argv` to its end, its output read and dropped.
static void run(char** argv) {
  int out = -1;
  pid_t pid = start(argv, &out, NULL);
  drain(out, NULL);
  close(out);
  waitpid(pid, NULL, 0);
}

static void* slice(void* arg) {
  const size_t t = (size_t)arg;
  const size_t begin = g_count * t / g_threads;
  const size_t end = g_count * (t + 1) / g_threads;
  if (begin == end) {
    return NULL;
  }
  if (g_per_file) {
    for (size_t i = begin; i < end; ++i) {
      char* mediainfo[] = {(char*)g_mediainfo, "--Output=XML", g_paths[i], NULL};
      char* exiftool[] = {(char*)g_exiftool, "-j", "-Make", "-Model", "-MediaCreateDate",
                          "-CreateDate", "-DateTimeOriginal", "-SerialNumber", g_paths[i], NULL};
      run(mediainfo);
      run(exiftool);
    }
    return NULL;
  }
  // MediaInfo once over the slice.
  char** argv = calloc(end - begin + 3, sizeof *argv);
  argv[0] = (char*)g_mediainfo;
  argv[1] = "--Output=XML";
  for (size_t i = begin; i < end; ++i) {
    argv[2 + i - begin] = g_paths[i];
  }
  run(argv);
  free(argv);

  // One ExifTool kept running, asked for each file in turn.
  char* kept[] = {(char*)g_exiftool, "-stay_open", "True", "-@", "-", NULL};
  int input = -1;
  int out = -1;
  pid_t pid = start(kept, &out, &input);
  char request[8192];
  char ready[32];
  for (size_t i = begin; i < end; ++i) {
    int n = snprintf(request, sizeof request,
                     "-j\n-Make\n-Model\n-MediaCreateDate\n-CreateDate\n-DateTimeOriginal\n"
                     "-SerialNumber\n%s\n-echo3\n{status ${status}}\n-execute%zu\n",
                     g_paths[i], i);
    write_all(input, request, (size_t)n);
    snprintf(ready, sizeof ready, "{ready%zu}\n", i);
    drain(out, ready);
  }
  write_all(input, "-stay_open\nFalse\n", 17);
  close(input);
  drain(out, NULL);
  close(out);
  waitpid(pid, NULL, 0);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "-1") == 0) {
    g_per_file = 1;
    --argc;
    ++argv;
  }
  if (argc != 5 || atoi(argv[1]) < 1) {
    fprintf(stderr, "usage: lumidex_floor [-1] THREADS MEDIAINFO EXIFTOOL PATHS_FILE\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  g_threads = (size_t)atoi(argv[1]);
  g_mediainfo = argv[2];
  g_exiftool = argv[3];
  FILE* list = fopen(argv[4], "r");
  if (list == NULL) {
    die(argv[4]);
  }
  size_t room = 1024;
  g_paths = malloc(room * sizeof *g_paths);
  char* line = NULL;
  size_t size = 0;
  ssize_t n;
  while ((n = getline(&line, &size, list)) > 0) {
    if (line[n - 1] == '\n') {
      line[--n] = '\0';
    }
    if (n == 0) {
      continue;
    }
    if (g_count == room) {
      room *= 2;
      g_paths = realloc(g_paths, room * sizeof *g_paths);
    }
    g_paths[g_count++] = strdup(line);
  }
  fclose(list);
  pthread_t* threads = calloc(g_threads, sizeof *threads);
  for (size_t t = 0; t < g_threads; ++t) {
    pthread_create(&threads[t], NULL, slice, (void*)t);
  }
  for (size_t t = 0; t < g_threads; ++t) {
    pthread_join(threads[t], NULL);
  }
  return 0;
}
