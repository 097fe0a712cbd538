// Writes the benchmark's data files from a manifest on standard input, one
// file a line:
//
//   <size> <seed> <flip> <path>
//
// The content is a pseudo-random stream (splitmix64) set by the seed alone,
// cut to size: the same seed and size give the same bytes, different seeds
// differ from the first bytes on. flip >= 0 inverts the byte at that offset,
// for files that differ from a twin in one byte only; -1 means none. The
// path is the rest of the line; its folder must exist.
#define _GNU_SOURCE
#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { kBuffer = 1 << 20 };

static uint64_t next(uint64_t* state) {
  uint64_t z = (*state += 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

static int write_file(const char* path, uint64_t size, uint64_t seed, int64_t flip,
                      uint64_t* buffer) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return -1;
  }
  uint64_t state = seed;
  uint64_t done = 0;
  while (done < size) {
    size_t chunk = size - done < kBuffer ? (size_t)(size - done) : kBuffer;
    for (size_t w = 0; w < (chunk + 7) / 8; ++w) {
      buffer[w] = next(&state);
    }
    unsigned char* bytes = (unsigned char*)buffer;
    if (flip >= 0 && (uint64_t)flip >= done && (uint64_t)flip < done + chunk) {
      bytes[flip - (int64_t)done] ^= 0xff;
    }
    for (size_t off = 0; off < chunk;) {
      ssize_t put = write(fd, bytes + off, chunk - off);
      if (put < 0) {
        close(fd);
        return -1;
      }
      off += (size_t)put;
    }
    done += chunk;
  }
  return close(fd);
}

int main(void) {
  uint64_t* buffer = malloc(kBuffer + 8);
  char* line = NULL;
  size_t cap = 0;
  ssize_t length;
  while ((length = getline(&line, &cap, stdin)) > 0) {
    if (line[length - 1] == '\n') {
      line[length - 1] = '\0';
    }
    uint64_t size, seed;
    int64_t flip;
    int path_at = 0;
    if (sscanf(line, "%" SCNu64 " %" SCNu64 " %" SCNd64 " %n", &size, &seed, &flip, &path_at) !=
            3 ||
        path_at == 0) {
      fprintf(stderr, "fill: bad manifest line: %s\n", line);
      return 1;
    }
    if (write_file(line + path_at, size, seed, flip, buffer) != 0) {
      perror(line + path_at);
      return 1;
    }
  }
  free(line);
  free(buffer);
  return 0;
}
