// What a duplicate finder cannot avoid doing, as plain C, for the benchmark
// in bench/twinsift_bench.py to compare against; plus the page-cache chores
// the benchmark needs around the timed runs.
//
//   floor [-j threads] [-b buffer_bytes] MODE PATHS_FILE
//
// PATHS_FILE holds one path per line. MODE:
//   stat      stat (following links) every listed path
//   read      stat every listed path, then read in full every regular file
//             whose size occurs more than once among them; prints the count
//             and the bytes read
//   physical  as read, but the files are taken in order of inode number: the
//             order of their data on the device model in bench/devmodel (and
//             roughly the order of creation on ext4); with -j 1 the reader
//             that reads one file at a time in physical order
//   warm      read every listed regular file in full (fills the page cache)
//   evict     drop every listed file's pages from the page cache (fdatasync,
//             then posix_fadvise DONTNEED: only these files, nothing else);
//             prints the pages still resident afterwards and the total
//
// Every thread reuses one buffer; files are taken in list order from a shared
// counter. Exit 1 when a listed path cannot be read (the benchmark's data sets
// hold only readable regular files, so that is a broken set), 2 on usage.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum mode { kStat, kRead, kWarm, kEvict, kPhysical };

struct job {
  enum mode mode;
  char** paths;
  size_t count;
  int64_t* sizes;   // per path: size from the stat pass, -1 if not a regular file
  uint64_t* inos;   // per path: inode number from the stat pass, for kPhysical
  size_t* indices;  // the paths to read, for kRead, kPhysical and kWarm
  size_t n_indices;
  size_t buffer_bytes;
  atomic_size_t next;
  atomic_uint_fast64_t bytes;
  atomic_uint_fast64_t resident;
  atomic_uint_fast64_t pages;
  atomic_int failed;
};

static void fail(struct job* job, const char* what, const char* path) {
  fprintf(stderr, "floor: %s %s: %s\n", what, path, strerror(errno));
  atomic_store(&job->failed, 1);
}

static void read_whole(struct job* job, const char* path, char* buffer) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(job, "open", path);
    return;
  }
  uint64_t total = 0;
  for (;;) {
    ssize_t got = read(fd, buffer, job->buffer_bytes);
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      fail(job, "read", path);
      break;
    }
    if (got == 0) {
      break;
    }
    total += (uint64_t)got;
  }
  close(fd);
  atomic_fetch_add(&job->bytes, total);
}

static void evict(struct job* job, const char* path) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    fail(job, "open", path);
    return;
  }
  struct stat st;
  // Dirty pages cannot be dropped: write this file's back first.
  if (fstat(fd, &st) != 0 || fdatasync(fd) != 0 ||
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) != 0) {
    fail(job, "evict", path);
    close(fd);
    return;
  }
  if (st.st_size > 0) {
    long page = sysconf(_SC_PAGESIZE);
    size_t n_pages = ((size_t)st.st_size + (size_t)page - 1) / (size_t)page;
    void* map = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_SHARED, fd, 0);
    unsigned char* vec = malloc(n_pages);
    if (map != MAP_FAILED && vec != NULL && mincore(map, (size_t)st.st_size, vec) == 0) {
      uint64_t resident = 0;
      for (size_t i = 0; i < n_pages; ++i) {
        resident += vec[i] & 1;
      }
      atomic_fetch_add(&job->resident, resident);
      atomic_fetch_add(&job->pages, n_pages);
    } else {
      fail(job, "mincore", path);
    }
    free(vec);
    if (map != MAP_FAILED) {
      munmap(map, (size_t)st.st_size);
    }
  }
  close(fd);
}

static void* worker(void* arg) {
  struct job* job = arg;
  char* buffer = NULL;
  if (job->mode == kRead || job->mode == kWarm || job->mode == kPhysical) {
    buffer = malloc(job->buffer_bytes);
    if (buffer == NULL) {
      fail(job, "malloc", "buffer");
      return NULL;
    }
  }
  for (;;) {
    size_t i = atomic_fetch_add(&job->next, 1);
    if (job->mode == kStat || job->sizes != NULL) {
      // The stat pass: kStat alone, or the first pass of kRead.
      if (i >= job->count) {
        break;
      }
      struct stat st;
      int ok = stat(job->paths[i], &st) == 0;
      if (job->sizes != NULL) {
        job->sizes[i] = ok && S_ISREG(st.st_mode) ? (int64_t)st.st_size : -1;
      }
      if (job->inos != NULL) {
        job->inos[i] = ok ? (uint64_t)st.st_ino : 0;
      }
    } else if (job->mode == kEvict) {
      if (i >= job->count) {
        break;
      }
      evict(job, job->paths[i]);
    } else {
      if (i >= job->n_indices) {
        break;
      }
      read_whole(job, job->paths[job->indices[i]], buffer);
    }
  }
  free(buffer);
  return NULL;
}

static void run_threads(struct job* job, int threads) {
  pthread_t ids[64];
  atomic_store(&job->next, 0);
  for (int t = 0; t < threads; ++t) {
    if (pthread_create(&ids[t], NULL, worker, job) != 0) {
      fprintf(stderr, "floor: cannot start a thread\n");
      exit(1);
    }
  }
  for (int t = 0; t < threads; ++t) {
    pthread_join(ids[t], NULL);
  }
}

struct size_index {
  int64_t size;
  size_t index;
};

static int by_size_then_index(const void* a, const void* b) {
  const struct size_index* x = a;
  const struct size_index* y = b;
  if (x->size != y->size) {
    return x->size < y->size ? -1 : 1;
  }
  return x->index < y->index ? -1 : x->index > y->index;
}

static int by_value(const void* a, const void* b) {
  size_t x = *(const size_t*)a;
  size_t y = *(const size_t*)b;
  return x < y ? -1 : x > y;
}

// The regular files whose size another listed regular file shares, in list order.
static size_t size_shared(const int64_t* sizes, size_t count, size_t* out) {
  struct size_index* sorted = malloc(count * sizeof *sorted);
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    if (sizes[i] >= 0) {
      sorted[n].size = sizes[i];
      sorted[n].index = i;
      ++n;
    }
  }
  qsort(sorted, n, sizeof *sorted, by_size_then_index);
  size_t shared = 0;
  for (size_t i = 0; i < n; ++i) {
    if ((i > 0 && sorted[i - 1].size == sorted[i].size) ||
        (i + 1 < n && sorted[i + 1].size == sorted[i].size)) {
      out[shared++] = sorted[i].index;
    }
  }
  free(sorted);
  qsort(out, shared, sizeof *out, by_value);
  return shared;
}

static const uint64_t* sort_inos;

static int by_ino(const void* a, const void* b) {
  size_t i = *(const size_t*)a, j = *(const size_t*)b;
  if (sort_inos[i] != sort_inos[j]) {
    return sort_inos[i] < sort_inos[j] ? -1 : 1;
  }
  return i < j ? -1 : i > j;
}

static char* read_list(const char* file, char*** paths, size_t* count) {
  FILE* f = fopen(file, "rb");
  if (f == NULL) {
    perror(file);
    exit(1);
  }
  fseek(f, 0, SEEK_END);
  long length = ftell(f);
  rewind(f);
  char* text = malloc((size_t)length + 1);
  if (text == NULL || fread(text, 1, (size_t)length, f) != (size_t)length) {
    perror(file);
    exit(1);
  }
  fclose(f);
  text[length] = '\n';
  size_t lines = 0;
  for (long i = 0; i <= length; ++i) {
    lines += text[i] == '\n';
  }
  *paths = malloc(lines * sizeof **paths);
  *count = 0;
  char* start = text;
  for (long i = 0; i <= length; ++i) {
    if (text[i] == '\n') {
      text[i] = '\0';
      if (*start != '\0') {
        (*paths)[(*count)++] = start;
      }
      start = text + i + 1;
    }
  }
  return text;
}

int main(int argc, char** argv) {
  int threads = 2;
  size_t buffer_bytes = 256 * 1024;
  int opt;
  while ((opt = getopt(argc, argv, "j:b:")) != -1) {
    if (opt == 'j') {
      threads = atoi(optarg);
    } else if (opt == 'b') {
      buffer_bytes = (size_t)strtoull(optarg, NULL, 10);
    } else {
      return 2;
    }
  }
  if (argc - optind != 2 || threads < 1 || threads > 64 || buffer_bytes == 0) {
    fprintf(stderr,
            "usage: floor [-j threads] [-b buffer_bytes] stat|read|physical|warm|evict PATHS\n");
    return 2;
  }
  const char* name = argv[optind];
  static struct job job;
  if (strcmp(name, "stat") == 0) {
    job.mode = kStat;
  } else if (strcmp(name, "read") == 0) {
    job.mode = kRead;
  } else if (strcmp(name, "warm") == 0) {
    job.mode = kWarm;
  } else if (strcmp(name, "evict") == 0) {
    job.mode = kEvict;
  } else if (strcmp(name, "physical") == 0) {
    job.mode = kPhysical;
  } else {
    fprintf(stderr, "floor: unknown mode %s\n", name);
    return 2;
  }
  job.buffer_bytes = buffer_bytes;
  char* text = read_list(argv[optind + 1], &job.paths, &job.count);

  if (job.mode == kRead || job.mode == kPhysical) {
    job.sizes = malloc(job.count * sizeof *job.sizes);
    if (job.mode == kPhysical) {
      job.inos = malloc(job.count * sizeof *job.inos);
    }
    run_threads(&job, threads);
    job.indices = malloc(job.count * sizeof *job.indices);
    job.n_indices = size_shared(job.sizes, job.count, job.indices);
    free(job.sizes);
    job.sizes = NULL;
    if (job.mode == kPhysical) {
      // Equal inode numbers (a path listed twice, hard links) keep list order.
      sort_inos = job.inos;
      qsort(job.indices, job.n_indices, sizeof *job.indices, by_ino);
      free(job.inos);
      job.inos = NULL;
    }
  } else if (job.mode == kWarm) {
    job.indices = malloc(job.count * sizeof *job.indices);
    for (size_t i = 0; i < job.count; ++i) {
      job.indices[i] = i;
    }
    job.n_indices = job.count;
  }
  run_threads(&job, threads);

  if (job.mode == kRead || job.mode == kPhysical) {
    printf("%zu files %llu bytes\n", job.n_indices, (unsigned long long)atomic_load(&job.bytes));
  } else if (job.mode == kEvict) {
    printf("%llu of %llu pages resident\n", (unsigned long long)atomic_load(&job.resident),
           (unsigned long long)atomic_load(&job.pages));
  }
  free(job.indices);
  free(job.paths);
  free(text);
  return atomic_load(&job.failed) ? 1 : 0;
}
