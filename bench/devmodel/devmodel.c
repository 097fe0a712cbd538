// A read-only pass-through file system that makes every request wait as long
// as a 7200 rpm disk or a gigabit file share would take to serve it, so that
// programs can be timed against slow devices on any machine. README.md in this
// folder gives the model, its figures and their sources.
//
//   devmodel --device disk|share --source DIR --mount DIR --summary FILE
//            [--layout FILE] [--trace FILE] [--series-ms N] [--capacity-gb N]
//            [--queue N] [--slots N] [--readahead-kib N] [--max-wait-ms N]
//
// Runs in the foreground until the mount is unmounted (fusermount3 -u) or it
// gets SIGINT/SIGTERM; then writes the summary (JSON) and, when asked, a CSV
// trace of every charged request. SIGUSR1 writes the summary so far.
//
// Layout: at mount time every file and folder under the source is placed on
// the modelled disk in order of its underlying inode number: an inode table
// first (256 bytes a node), then each file's data contiguous and 4 KiB aligned.
// Inode numbers are passed through (st_ino), so a reader that sorts by st_ino
// reads in physical order; the extended attribute "user.devmodel.offset" gives
// a file's byte offset on the device, and --layout writes the whole map.
#define _GNU_SOURCE
#define FUSE_USE_VERSION 312
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <fuse.h>
#include <inttypes.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { kBlock = 4096, kInodeBytes = 256, kInodeChunk = 128 * 1024 };

static const char kOffsetAttr[] = "user.devmodel.offset";

// ------------------------------------------------------------------ clock

static int64_t now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void sleep_until(int64_t when_ns) {
  struct timespec t = {.tv_sec = when_ns / 1000000000, .tv_nsec = when_ns % 1000000000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL) == EINTR) {
  }
}

// ------------------------------------------------------------------ layout

struct node {
  uint64_t ino;
  uint64_t size;    // bytes of data, 0 for folders
  uint64_t offset;  // device byte offset of the data (files only)
  uint64_t rank;    // position in the inode table
  int is_dir;
  char* path;  // relative to the source, "." for its root
};

static struct {
  struct node* nodes;  // sorted by inode number
  size_t count, cap;
  size_t source_length;
  uint64_t end;  // first byte past the data
} layout;

static int collect(const char* path, const struct stat* st, int type, struct FTW* ftw) {
  (void)ftw;
  if (type != FTW_F && type != FTW_D) {
    return 0;
  }
  if (type == FTW_F && !S_ISREG(st->st_mode)) {
    return 0;
  }
  if (layout.count == layout.cap) {
    layout.cap = layout.cap ? layout.cap * 2 : 1024;
    layout.nodes = realloc(layout.nodes, layout.cap * sizeof *layout.nodes);
  }
  const char* rel = path + layout.source_length;
  while (*rel == '/') {
    ++rel;
  }
  struct node* n = &layout.nodes[layout.count++];
  n->ino = st->st_ino;
  n->is_dir = type == FTW_D;
  n->size = n->is_dir ? 0 : (uint64_t)st->st_size;
  n->path = strdup(*rel ? rel : ".");
  return 0;
}

static int by_ino(const void* a, const void* b) {
  const struct node* x = a;
  const struct node* y = b;
  return x->ino < y->ino ? -1 : x->ino > y->ino;
}

static uint64_t round_up(uint64_t value, uint64_t unit) {
  return (value + unit - 1) / unit * unit;
}

static void make_layout(const char* source) {
  layout.source_length = strlen(source);
  if (nftw(source, collect, 64, FTW_PHYS) != 0) {
    perror(source);
    exit(1);
  }
  qsort(layout.nodes, layout.count, sizeof *layout.nodes, by_ino);
  uint64_t at = round_up((uint64_t)layout.count * kInodeBytes, 1 << 20);
  for (size_t i = 0; i < layout.count; ++i) {
    struct node* n = &layout.nodes[i];
    n->rank = i;
    n->offset = at;
    at += round_up(n->size, kBlock);
  }
  layout.end = at;
}

static struct node* find_node(uint64_t ino) {
  struct node key = {.ino = ino};
  return bsearch(&key, layout.nodes, layout.count, sizeof key, by_ino);
}

// ------------------------------------------------------------------ model

enum kind { kData, kMeta };

struct request {
  uint64_t offset, length;
  enum kind kind;
  int64_t arrival, start, done;
  double seek_bytes;
  int served;
  pthread_cond_t cond;
  struct request* next;
};

struct event {
  int64_t at;
  int delta;
};

static struct {
  // Parameters.
  int is_disk;
  double capacity;  // bytes under the full stroke
  double rate;      // bytes per second
  double settle_s, full_stroke_s, rotation_s;
  int queue_depth;      // disk: requests the drive chooses among
  int slots;            // share: requests in service at once
  double latency_s;     // share: per request
  int64_t max_wait_ns;  // disk: a request older than this is taken first
  int64_t series_ns;

  pthread_mutex_t lock;
  int64_t origin;
  // Disk state.
  struct request* queue;  // waiting, in arrival order
  pthread_cond_t arrived;
  uint64_t head;    // byte position under the head
  int64_t free_at;  // when the head finishes its current request
  int stop;
  pthread_t head_thread;
  // Share state.
  int64_t* slot_free;
  int64_t link_free;
  int64_t busy_end;

  // Accounting.
  int64_t busy_ns, seek_ns, rotation_ns, transfer_ns, latency_ns;
  uint64_t requests[2], bytes[2];
  uint64_t seeks, short_skips, sequential;
  double seek_distance;
  int64_t first, last;
  struct event* events;
  size_t n_events, cap_events;
  FILE* trace;
  unsigned char* chunk_read;  // disk: inode-table chunks already read
} dev;

static void add_event(int64_t at, int delta) {
  if (dev.n_events == dev.cap_events) {
    dev.cap_events = dev.cap_events ? dev.cap_events * 2 : 65536;
    dev.events = realloc(dev.events, dev.cap_events * sizeof *dev.events);
  }
  dev.events[dev.n_events++] = (struct event){at, delta};
}

static void note_request(const struct request* r) {
  dev.requests[r->kind] += 1;
  dev.bytes[r->kind] += r->length;
  if (dev.first < 0 || r->arrival < dev.first) {
    dev.first = r->arrival;
  }
  if (r->done > dev.last) {
    dev.last = r->done;
  }
  add_event(r->arrival, +1);
  add_event(r->done, -1);
  if (dev.trace) {
    fprintf(dev.trace, "%.6f,%.6f,%.6f,%s,%" PRIu64 ",%" PRIu64 ",%.0f\n",
            (r->arrival - dev.origin) / 1e9, (r->start - dev.origin) / 1e9,
            (r->done - dev.origin) / 1e9, r->kind == kData ? "data" : "meta", r->offset, r->length,
            r->seek_bytes);
  }
}

static int64_t seconds_ns(double s) {
  return (int64_t)llround(s * 1e9);
}

// Time to bring the head from where it is to the start of r, and how it is
// spent. Within one track's worth of bytes the head stays put and the platter
// turns the data under it (forward: the gap passes; backward: nearly a whole
// turn); farther away the arm seeks (settle plus a part growing with the
// square root of the distance, as for an arm that accelerates and brakes) and
// then waits half a turn on average.
struct positioning {
  int64_t seek, rotation;
  int kind;  // 0 sequential, 1 within the track, 2 seek
  double distance;
};

static struct positioning position_for(uint64_t head, const struct request* r) {
  struct positioning p = {0, 0, 0, 0};
  double track = dev.rate * dev.rotation_s;
  double d = (double)r->offset - (double)head;
  if (d == 0) {
    return p;
  }
  p.distance = fabs(d);
  if (p.distance < track) {
    p.kind = 1;
    p.rotation = seconds_ns((d > 0 ? d : track + d) / dev.rate);
    return p;
  }
  p.kind = 2;
  double fraction = fmin(1.0, p.distance / dev.capacity);
  p.seek = seconds_ns(dev.settle_s + (dev.full_stroke_s - dev.settle_s) * sqrt(fraction));
  p.rotation = seconds_ns(dev.rotation_s / 2);
  return p;
}

static void* head_loop(void* unused) {
  (void)unused;
  pthread_mutex_lock(&dev.lock);
  for (;;) {
    while (dev.queue == NULL && !dev.stop) {
      pthread_cond_wait(&dev.arrived, &dev.lock);
    }
    if (dev.queue == NULL) {
      break;
    }
    // The drive sees only the oldest queue_depth requests; among them it takes
    // the one it can reach soonest, unless the oldest has waited too long.
    int64_t decided = dev.free_at > dev.queue->arrival ? dev.free_at : dev.queue->arrival;
    struct request** pick = &dev.queue;
    if (decided - dev.queue->arrival < dev.max_wait_ns) {
      int64_t best = INT64_MAX;
      int seen = 0;
      for (struct request** at = &dev.queue; *at != NULL && seen < dev.queue_depth;
           at = &(*at)->next, ++seen) {
        struct positioning p = position_for(dev.head, *at);
        if (p.seek + p.rotation < best) {
          best = p.seek + p.rotation;
          pick = at;
        }
      }
    }
    struct request* r = *pick;
    *pick = r->next;
    struct positioning p = position_for(dev.head, r);
    int64_t transfer = seconds_ns((double)r->length / dev.rate);
    r->start = dev.free_at > r->arrival ? dev.free_at : r->arrival;
    r->done = r->start + p.seek + p.rotation + transfer;
    r->seek_bytes = p.distance;
    dev.free_at = r->done;
    dev.head = r->offset + r->length;
    dev.busy_ns += r->done - r->start;
    dev.seek_ns += p.seek;
    dev.rotation_ns += p.rotation;
    dev.transfer_ns += transfer;
    if (p.kind == 0) {
      dev.sequential += 1;
    } else if (p.kind == 1) {
      dev.short_skips += 1;
    } else {
      dev.seeks += 1;
      dev.seek_distance += p.distance;
    }
    note_request(r);
    pthread_mutex_unlock(&dev.lock);
    sleep_until(r->done);
    pthread_mutex_lock(&dev.lock);
    r->served = 1;
    pthread_cond_signal(&r->cond);
  }
  pthread_mutex_unlock(&dev.lock);
  return NULL;
}

// Charges one request and returns once the device would have served it;
// `work`, when given, runs meanwhile (the real read of the underlying file).
static void charge(uint64_t offset, uint64_t length, enum kind kind, void (*work)(void*),
                   void* arg) {
  struct request r = {.offset = offset, .length = length, .kind = kind};
  if (dev.is_disk) {
    pthread_cond_init(&r.cond, NULL);
    pthread_mutex_lock(&dev.lock);
    r.arrival = now_ns();
    struct request** tail = &dev.queue;
    while (*tail != NULL) {
      tail = &(*tail)->next;
    }
    *tail = &r;
    pthread_cond_signal(&dev.arrived);
    pthread_mutex_unlock(&dev.lock);
    if (work) {
      work(arg);
    }
    pthread_mutex_lock(&dev.lock);
    while (!r.served) {
      pthread_cond_wait(&r.cond, &dev.lock);
    }
    pthread_mutex_unlock(&dev.lock);
    pthread_cond_destroy(&r.cond);
    return;
  }
  // The share: taken in arrival order by the first of `slots` free service
  // slots; each request spends the round-trip latency, then its bytes cross
  // the one link after those of earlier requests.
  pthread_mutex_lock(&dev.lock);
  r.arrival = now_ns();
  int slot = 0;
  for (int s = 1; s < dev.slots; ++s) {
    if (dev.slot_free[s] < dev.slot_free[slot]) {
      slot = s;
    }
  }
  r.start = r.arrival > dev.slot_free[slot] ? r.arrival : dev.slot_free[slot];
  int64_t latency = seconds_ns(dev.latency_s);
  int64_t transfer = seconds_ns((double)length / dev.rate);
  int64_t crossing = r.start + latency > dev.link_free ? r.start + latency : dev.link_free;
  r.done = crossing + transfer;
  dev.link_free = r.done;
  dev.slot_free[slot] = r.done;
  if (r.start >= dev.busy_end) {
    dev.busy_ns += r.done - r.start;
  } else if (r.done > dev.busy_end) {
    dev.busy_ns += r.done - dev.busy_end;
  }
  if (r.done > dev.busy_end) {
    dev.busy_end = r.done;
  }
  dev.latency_ns += latency;
  dev.transfer_ns += transfer;
  note_request(&r);
  pthread_mutex_unlock(&dev.lock);
  if (work) {
    work(arg);
  }
  sleep_until(r.done);
}

// A cold lookup: on the disk, the inode-table chunk holding the node, once a
// mount (the kernel keeps it); on the share, one round trip each time.
static void charge_lookup(const struct node* n) {
  if (!dev.is_disk) {
    charge(0, 0, kMeta, NULL, NULL);
    return;
  }
  if (n == NULL) {
    return;
  }
  uint64_t chunk = n->rank * kInodeBytes / kInodeChunk;
  pthread_mutex_lock(&dev.lock);
  int fresh = !dev.chunk_read[chunk];
  dev.chunk_read[chunk] = 1;
  pthread_mutex_unlock(&dev.lock);
  if (fresh) {
    charge(chunk * kInodeChunk, kInodeChunk, kMeta, NULL, NULL);
  }
}

// ------------------------------------------------------------------ summary

static const char* summary_path;
static long readahead_kib = -1;  // as the kernel took it, -1 when unknown

static int by_time(const void* a, const void* b) {
  const struct event* x = a;
  const struct event* y = b;
  if (x->at != y->at) {
    return x->at < y->at ? -1 : 1;
  }
  return x->delta - y->delta;  // completions before arrivals at the same instant
}

static void write_summary(void) {
  pthread_mutex_lock(&dev.lock);
  size_t n = dev.n_events;
  struct event* events = malloc((n + 1) * sizeof *events);
  if (n > 0) {
    memcpy(events, dev.events, n * sizeof *events);
  }
  qsort(events, n, sizeof *events, by_time);
  enum { kLevels = 65 };
  double at_level[kLevels] = {0};
  int level = 0, max_level = 0;
  double weighted = 0, busy_span = 0;
  int64_t from = n ? events[0].at : 0, to = n ? events[n - 1].at : 0;
  size_t buckets = dev.series_ns > 0 && n ? (size_t)((to - from) / dev.series_ns + 1) : 0;
  double* series = calloc(buckets + 1, sizeof *series);
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && events[i].at > events[i - 1].at) {
      int64_t a = events[i - 1].at, b = events[i].at;
      double span = (b - a) / 1e9;
      at_level[level < kLevels - 1 ? level : kLevels - 1] += span;
      if (level > 0) {
        weighted += level * span;
        busy_span += span;
      }
      // Spread this level over the series buckets the interval covers.
      while (a < b && buckets) {
        size_t k = (size_t)((a - from) / dev.series_ns);
        int64_t edge = from + (int64_t)(k + 1) * dev.series_ns;
        int64_t upto = edge < b ? edge : b;
        series[k] += level * (double)(upto - a) / (double)dev.series_ns;
        a = upto;
      }
    }
    level += events[i].delta;
    if (level > max_level) {
      max_level = level;
    }
  }
  FILE* out = fopen(summary_path, "w");
  if (out == NULL) {
    perror(summary_path);
    pthread_mutex_unlock(&dev.lock);
    free(events);
    free(series);
    return;
  }
  fprintf(out, "{\n  \"device\": \"%s\",\n", dev.is_disk ? "disk" : "share");
  if (dev.is_disk) {
    fprintf(out,
            "  \"model\": {\"capacity_bytes\": %.0f, \"rate_bytes_per_s\": %.0f, "
            "\"settle_s\": %g, \"full_stroke_s\": %g, \"rotation_s\": %g, \"queue\": %d, "
            "\"max_wait_s\": %g},\n",
            dev.capacity, dev.rate, dev.settle_s, dev.full_stroke_s, dev.rotation_s,
            dev.queue_depth, dev.max_wait_ns / 1e9);
  } else {
    fprintf(out, "  \"model\": {\"rate_bytes_per_s\": %.0f, \"latency_s\": %g, \"slots\": %d},\n",
            dev.rate, dev.latency_s, dev.slots);
  }
  fprintf(out, "  \"layout_bytes\": %" PRIu64 ",\n", layout.end);
  fprintf(out, "  \"kernel_readahead_kib\": %ld,\n", readahead_kib);
  fprintf(out, "  \"busy_s\": %.6f,\n", dev.busy_ns / 1e9);
  fprintf(out, "  \"span_s\": %.6f,\n", n ? (dev.last - dev.first) / 1e9 : 0.0);
  fprintf(out, "  \"requests\": %" PRIu64 ",\n  \"data_requests\": %" PRIu64 ",\n",
          dev.requests[kData] + dev.requests[kMeta], dev.requests[kData]);
  fprintf(out, "  \"meta_requests\": %" PRIu64 ",\n", dev.requests[kMeta]);
  fprintf(out, "  \"data_bytes\": %" PRIu64 ",\n  \"meta_bytes\": %" PRIu64 ",\n", dev.bytes[kData],
          dev.bytes[kMeta]);
  fprintf(out, "  \"transfer_s\": %.6f,\n", dev.transfer_ns / 1e9);
  if (dev.is_disk) {
    fprintf(out, "  \"seek_s\": %.6f,\n  \"rotation_s\": %.6f,\n", dev.seek_ns / 1e9,
            dev.rotation_ns / 1e9);
    fprintf(out, "  \"seeks\": %" PRIu64 ",\n  \"seek_distance_bytes\": %.0f,\n", dev.seeks,
            dev.seek_distance);
    fprintf(out, "  \"short_skips\": %" PRIu64 ",\n  \"sequential\": %" PRIu64 ",\n",
            dev.short_skips, dev.sequential);
  } else {
    fprintf(out, "  \"latency_s\": %.6f,\n", dev.latency_ns / 1e9);
  }
  fprintf(out, "  \"in_flight\": {\"mean_while_busy\": %.3f, \"max\": %d, \"seconds_at\": [",
          busy_span > 0 ? weighted / busy_span : 0.0, max_level);
  int top = kLevels - 1;
  while (top > 0 && at_level[top] == 0) {
    --top;
  }
  for (int k = 0; k <= top; ++k) {
    fprintf(out, "%s%.4f", k ? ", " : "", at_level[k]);
  }
  fprintf(out, "]},\n  \"series_s\": %g,\n  \"series\": [", dev.series_ns / 1e9);
  for (size_t k = 0; k < buckets; ++k) {
    fprintf(out, "%s%.2f", k ? ", " : "", series[k]);
  }
  fprintf(out, "]\n}\n");
  fclose(out);
  if (dev.trace) {
    fflush(dev.trace);
  }
  pthread_mutex_unlock(&dev.lock);
  free(events);
  free(series);
}

static void* signal_loop(void* unused) {
  (void)unused;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  for (;;) {
    int sig;
    if (sigwait(&set, &sig) == 0 && sig == SIGUSR1) {
      write_summary();
    }
  }
  return NULL;
}

// ------------------------------------------------------------ file system

static int source_fd = -1;

static const char* relative(const char* path) {
  while (*path == '/') {
    ++path;
  }
  return *path ? path : ".";
}

static int fs_getattr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  (void)fi;
  if (fstatat(source_fd, relative(path), st, AT_SYMLINK_NOFOLLOW) != 0) {
    return -errno;
  }
  charge_lookup(find_node(st->st_ino));
  return 0;
}

static int fs_open(const char* path, struct fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    return -EROFS;
  }
  int fd = openat(source_fd, relative(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -errno;
  }
  struct stat st;
  struct node* n = fstat(fd, &st) == 0 ? find_node(st.st_ino) : NULL;
  if (n == NULL) {
    // Not there at mount time: it has no place on the modelled device.
    close(fd);
    return -ESTALE;
  }
  if (!dev.is_disk) {
    charge(0, 0, kMeta, NULL, NULL);
  }
  fi->fh = (uint64_t)(n - layout.nodes) << 32 | (uint32_t)fd;
  fi->keep_cache = 1;
  return 0;
}

struct pread_job {
  int fd;
  char* buffer;
  size_t size;
  off_t offset;
  ssize_t got;
  int error;
};

static void do_pread(void* arg) {
  struct pread_job* job = arg;
  size_t done = 0;
  while (done < job->size) {
    ssize_t got = pread(job->fd, job->buffer + done, job->size - done, job->offset + (off_t)done);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      job->error = errno;
      return;
    }
    if (got == 0) {
      break;
    }
    done += (size_t)got;
  }
  job->got = (ssize_t)done;
}

static int fs_read(const char* path, char* buffer, size_t size, off_t offset,
                   struct fuse_file_info* fi) {
  (void)path;
  const struct node* n = &layout.nodes[fi->fh >> 32];
  struct pread_job job = {(int)(uint32_t)fi->fh, buffer, size, offset, 0, 0};
  uint64_t end = (uint64_t)offset + size < n->size ? (uint64_t)offset + size : n->size;
  if ((uint64_t)offset < end) {
    // Whole blocks cross from the platter (or the wire).
    uint64_t first = (uint64_t)offset / kBlock * kBlock;
    charge(n->offset + first, round_up(end, kBlock) - first, kData, do_pread, &job);
  } else {
    do_pread(&job);
  }
  return job.error ? -job.error : (int)job.got;
}

static int fs_release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  close((int)(uint32_t)fi->fh);
  return 0;
}

static int fs_readdir(const char* path, void* buf, fuse_fill_dir_t fill, off_t offset,
                      struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)offset;
  (void)fi;
  (void)flags;
  int fd = openat(source_fd, relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return -errno;
  }
  DIR* dir = fdopendir(fd);
  if (dir == NULL) {
    int error = errno;
    close(fd);
    return -error;
  }
  if (!dev.is_disk) {
    charge(0, 0, kMeta, NULL, NULL);
  }
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    struct stat st = {.st_ino = entry->d_ino, .st_mode = (mode_t)DTTOIF(entry->d_type)};
    if (fill(buf, entry->d_name, &st, 0, 0) != 0) {
      break;
    }
  }
  closedir(dir);
  return 0;
}

static int fs_getxattr(const char* path, const char* name, char* value, size_t size) {
  if (strcmp(name, kOffsetAttr) != 0) {
    return -ENODATA;
  }
  struct stat st;
  if (fstatat(source_fd, relative(path), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return -errno;
  }
  const struct node* n = find_node(st.st_ino);
  if (n == NULL || n->is_dir) {
    return -ENODATA;
  }
  char text[32];
  int length = snprintf(text, sizeof text, "%" PRIu64, n->offset);
  if (size == 0) {
    return length;
  }
  if (size < (size_t)length) {
    return -ERANGE;
  }
  memcpy(value, text, (size_t)length);
  return length;
}

static unsigned readahead_bytes = 1 << 20;

// The kernel caps a FUSE mount's readahead at its backing device's setting
// (128 KiB by default), whatever the file system asks for at INIT; that
// setting is found by the mount's device number. Stat on the mount point
// would wait for this very process, so the number comes from mountinfo.
static void set_kernel_readahead(const char* mount) {
  char* want = realpath(mount, NULL);
  FILE* info = fopen("/proc/self/mountinfo", "r");
  char line[4096], device[32] = "";
  while (want != NULL && info != NULL && fgets(line, sizeof line, info) != NULL) {
    char numbers[32], point[2048];
    if (sscanf(line, "%*s %*s %31s %*s %2047s", numbers, point) == 2 && strcmp(point, want) == 0) {
      strcpy(device, numbers);  // the last mount there is this one
    }
  }
  if (info != NULL) {
    fclose(info);
  }
  free(want);
  char bdi_readahead[96];
  snprintf(bdi_readahead, sizeof bdi_readahead, "/sys/class/bdi/%s/read_ahead_kb", device);
  FILE* out = device[0] ? fopen(bdi_readahead, "w") : NULL;
  if (out == NULL || fprintf(out, "%u\n", readahead_bytes / 1024) < 0 || fclose(out) != 0) {
    fprintf(stderr, "devmodel: cannot set the kernel readahead to %u KiB in %s\n",
            readahead_bytes / 1024, device[0] ? bdi_readahead : "/sys/class/bdi");
  }
  FILE* in = device[0] ? fopen(bdi_readahead, "r") : NULL;
  if (in != NULL) {
    if (fscanf(in, "%ld", &readahead_kib) != 1) {
      readahead_kib = -1;
    }
    fclose(in);
  }
}

static void* fs_init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  conn->max_readahead = readahead_bytes;
  conn->max_background = 64;
  conn->congestion_threshold = 48;
  cfg->use_ino = 1;
  cfg->kernel_cache = 1;
  // Each mount starts cold and nothing under the source changes meanwhile:
  // the kernel may keep every name, attribute and page it has seen.
  cfg->entry_timeout = cfg->attr_timeout = cfg->negative_timeout = 86400;
  return NULL;
}

static const struct fuse_operations operations = {
    .init = fs_init,
    .getattr = fs_getattr,
    .open = fs_open,
    .read = fs_read,
    .release = fs_release,
    .readdir = fs_readdir,
    .getxattr = fs_getxattr,
};

// ------------------------------------------------------------------ main

static void usage(void) {
  fprintf(stderr,
          "usage: devmodel --device disk|share --source DIR --mount DIR --summary FILE\n"
          "                [--layout FILE] [--trace FILE] [--series-ms N] [--capacity-gb N]\n"
          "                [--queue N] [--slots N] [--readahead-kib N] [--max-wait-ms N]\n");
  exit(2);
}

int main(int argc, char** argv) {
  const char *device = NULL, *source = NULL, *mount = NULL, *layout_path = NULL, *trace_path = NULL;
  double capacity_gb = 1000, series_ms = 250, max_wait_ms = 1000;
  int queue = 32, slots = 16;
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : NULL;
    const char* name = argv[i];
    if (value == NULL) {
      usage();
    }
    ++i;
    if (strcmp(name, "--device") == 0) {
      device = value;
    } else if (strcmp(name, "--source") == 0) {
      source = value;
    } else if (strcmp(name, "--mount") == 0) {
      mount = value;
    } else if (strcmp(name, "--summary") == 0) {
      summary_path = value;
    } else if (strcmp(name, "--layout") == 0) {
      layout_path = value;
    } else if (strcmp(name, "--trace") == 0) {
      trace_path = value;
    } else if (strcmp(name, "--series-ms") == 0) {
      series_ms = atof(value);
    } else if (strcmp(name, "--capacity-gb") == 0) {
      capacity_gb = atof(value);
    } else if (strcmp(name, "--queue") == 0) {
      queue = atoi(value);
    } else if (strcmp(name, "--slots") == 0) {
      slots = atoi(value);
    } else if (strcmp(name, "--readahead-kib") == 0) {
      readahead_bytes = (unsigned)atoi(value) * 1024u;
    } else if (strcmp(name, "--max-wait-ms") == 0) {
      max_wait_ms = atof(value);
    } else {
      usage();
    }
  }
  if (device == NULL || source == NULL || mount == NULL || summary_path == NULL || queue < 1 ||
      slots < 1 || capacity_gb <= 0 ||
      (strcmp(device, "disk") != 0 && strcmp(device, "share") != 0)) {
    usage();
  }

  dev.is_disk = strcmp(device, "disk") == 0;
  if (dev.is_disk) {
    // A 7200 rpm 3.5" drive: 160 MB/s sustained, 8.33 ms a turn, seeks from
    // 1 ms (settle) to 16 ms (full stroke).
    dev.rate = 160e6;
    dev.rotation_s = 60.0 / 7200;
    dev.settle_s = 1e-3;
    dev.full_stroke_s = 16e-3;
    dev.capacity = capacity_gb * 1e9;
  } else {
    // Gigabit Ethernet to a file server: 110 MB/s of payload, 0.5 ms a request.
    dev.rate = 110e6;
    dev.latency_s = 0.5e-3;
  }
  dev.queue_depth = queue;
  dev.slots = slots;
  dev.max_wait_ns = seconds_ns(max_wait_ms / 1e3);
  dev.series_ns = seconds_ns(series_ms / 1e3);
  dev.first = -1;
  pthread_mutex_init(&dev.lock, NULL);
  pthread_cond_init(&dev.arrived, NULL);
  dev.slot_free = calloc((size_t)slots, sizeof *dev.slot_free);

  source_fd = open(source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) {
    perror(source);
    return 1;
  }
  make_layout(source);
  dev.chunk_read = calloc(layout.count * kInodeBytes / kInodeChunk + 1, 1);
  if (layout_path != NULL) {
    FILE* out = fopen(layout_path, "w");
    if (out == NULL) {
      perror(layout_path);
      return 1;
    }
    for (size_t i = 0; i < layout.count; ++i) {
      const struct node* n = &layout.nodes[i];
      if (!n->is_dir) {
        fprintf(out, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %s\n", n->offset, n->size, n->ino,
                n->path);
      }
    }
    fclose(out);
  }
  if (trace_path != NULL) {
    dev.trace = fopen(trace_path, "w");
    if (dev.trace == NULL) {
      perror(trace_path);
      return 1;
    }
    fprintf(dev.trace, "arrival_s,start_s,done_s,kind,offset,length,seek_bytes\n");
  }

  // SIGUSR1 is taken by one thread of its own; every other thread blocks it.
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, NULL);
  pthread_t signal_thread;
  pthread_create(&signal_thread, NULL, signal_loop, NULL);

  char* fuse_argv[] = {argv[0], "-o", "ro,default_permissions,fsname=devmodel,subtype=devmodel",
                       NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, fuse_argv);
  struct fuse* fuse = fuse_new(&args, &operations, sizeof operations, NULL);
  if (fuse == NULL || fuse_mount(fuse, mount) != 0) {
    fprintf(stderr, "devmodel: cannot mount %s\n", mount);
    return 1;
  }
  set_kernel_readahead(mount);
  dev.origin = now_ns();
  if (dev.is_disk) {
    pthread_create(&dev.head_thread, NULL, head_loop, NULL);
  }
  struct fuse_session* session = fuse_get_session(fuse);
  fuse_set_signal_handlers(session);
  struct fuse_loop_config* config = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(config, 256);
  fuse_loop_cfg_set_idle_threads(config, 64);
  int status = fuse_loop_mt(fuse, config);
  fuse_loop_cfg_destroy(config);
  fuse_remove_signal_handlers(session);
  fuse_unmount(fuse);
  if (dev.is_disk) {
    pthread_mutex_lock(&dev.lock);
    dev.stop = 1;
    pthread_cond_signal(&dev.arrived);
    pthread_mutex_unlock(&dev.lock);
    pthread_join(dev.head_thread, NULL);
  }
  write_summary();
  if (dev.trace) {
    fclose(dev.trace);
  }
  fuse_destroy(fuse);
  return status < 0 ? 1 : 0;
}
