/* c_verdicts: verifies, through the C interface alone, the cases named on
 * standard input, one per line:
 *
 *   file   PATH ROOTS PINNING
 *   fd     PATH ROOTS PINNING                                (opened, by descriptor)
 *   data   PATH ROOTS PINNING SIGNATURE LEAF.pem CHAIN.pem   (from a buffer)
 *   stream PATH ROOTS PINNING SIGNATURE LEAF.pem CHAIN.pem   (through a read callback)
 *
 * ROOTS is a PEM file or "-" for none; PINNING is "skip", "attribute",
 * "fingerprint", "fp:FILE" (the fingerprint in FILE) or "policy:FILE". For
 * each case it prints the code and the failed checks as "id:reason":
 * "CODE id:reason ...", or "setup CODE" when a set-up call fails. */
#include <codesigning_verifier/codesigning_verifier.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Returns the whole file in a malloc'd buffer that the caller frees, or NULL when it cannot be
   opened or memory runs out. A NUL is put after the last byte and not counted in *length, so the
   same buffer serves as binary data or as a C string. *length is set only on success. */
static char* read_all(const char* path, size_t* length) {
  FILE* in = fopen(path, "rb");
  char* content = NULL;
  size_t used = 0;
  size_t capacity = 0;
  if (in == NULL) {
    return NULL;
  }
  for (;;) {
    /* Keeps room for one full read plus the closing NUL. The first round allocates 8192 bytes;
       after one full read 4096 + 4097 exceeds that, so it grows to (8192 + 4096) * 2 = 24576. */
    if (used + 4096 + 1 > capacity) {
      char* grown;
      capacity = (capacity + 4096) * 2;
      grown = realloc(content, capacity);
      if (grown == NULL) {
        free(content);
        fclose(in);
        return NULL;
      }
      content = grown;
    }
    {
      const size_t got = fread(content + used, 1, 4096, in);
      used += got;
      /* A short read ends the loop, so a file of exactly 4096 bytes takes a second read that
         returns 0. An empty file gives an empty string, not NULL. */
      if (got < 4096) {
        break;
      }
    }
  }
  fclose(in);
  content[used] = '\0';
  *length = used;
  return content;
}

/* Read callback for zycv_verify_stream: the number of bytes read, 0 at the end of the file, or -1
   on a read error, even if some bytes arrived before it. */
static long read_from_file(void* context, unsigned char* buffer, size_t size) {
  FILE* in = (FILE*)context;
  const size_t got = fread(buffer, 1, size, in);
  return ferror(in) ? -1 : (long)got;
}

/* Returns the code of the first step that fails and skips the steps after it; a text of no known
   form is ZYCV_ERROR_INVALID_ARGUMENT. */
static int make_pinning(const char* text, zycv_pinning** pinning) {
  if (strcmp(text, "skip") == 0) {
    return zycv_pinning_profile(ZYCV_PINNING_SKIP, pinning);
  }
  if (strcmp(text, "attribute") == 0) {
    return zycv_pinning_profile(ZYCV_PINNING_ATTRIBUTE, pinning);
  }
  if (strcmp(text, "fingerprint") == 0) {
    return zycv_pinning_profile(ZYCV_PINNING_FINGERPRINT, pinning);
  }
  if (strncmp(text, "fp:", 3) == 0) {
    zycv_fingerprint_store* store = NULL;
    size_t length = 0;
    char* fingerprint = read_all(text + 3, &length);
    int code = fingerprint == NULL ? ZYCV_ERROR_UNREADABLE : zycv_fingerprint_store_create(&store);
    if (code == ZYCV_OK) {
      code = zycv_fingerprint_store_add(store, fingerprint);
    }
    if (code == ZYCV_OK) {
      code = zycv_pinning_fingerprints(store, pinning);
    }
    /* Released here although main still verifies with the pinning made from it, so this relies on
       the pinning not needing the caller's handle. The policy below is treated the same way. */
    zycv_fingerprint_store_free(store);
    free(fingerprint);
    return code;
  }
  if (strncmp(text, "policy:", 7) == 0) {
    zycv_policy* policy = NULL;
    int code = zycv_policy_from_file(text + 7, &policy, NULL, NULL);
    if (code == ZYCV_OK) {
      code = zycv_pinning_policy(policy, pinning);
    }
    zycv_policy_free(policy);
    return code;
  }
  return ZYCV_ERROR_INVALID_ARGUMENT;
}

static void print_report(int code, const zycv_report* report) {
  size_t i;
  printf("%d", code);
  for (i = 0; i < zycv_report_check_count(report); ++i) {
    if (zycv_report_check_outcome(report, i) == ZYCV_CHECK_FAILED) {
      printf(" %s:%s", zycv_report_check_id(report, i), zycv_report_check_reason(report, i));
    }
  }
  printf("\n");
}

/* Leaves *report NULL and returns ZYCV_ERROR_UNREADABLE when one of the input files cannot be
   read, which main then prints as a set-up failure. Every kind but "data" takes the stream path. */
static int verify_detached(const char* kind, const char* path, const char* signature_file,
                           const char* leaf_file, const char* chain_file,
                           const zycv_pinning* pinning, const zycv_trust_store* roots,
                           zycv_report** report) {
  size_t signature_length = 0;
  size_t unused = 0;
  char* signature = read_all(signature_file, &signature_length);
  char* leaf = read_all(leaf_file, &unused);
  /* The PEM lengths are dropped because both texts are passed on as C strings, ended by the NUL
     that read_all adds. */
  char* chain = read_all(chain_file, &unused);
  zycv_detached_signature detached;
  int code = ZYCV_ERROR_UNREADABLE;
  detached.signature = (const unsigned char*)signature;
  detached.signature_length = signature_length;
  detached.certificate_pem = leaf;
  detached.chain_pem = chain;
  detached.signing_time = NULL;
  if (signature != NULL && leaf != NULL && chain != NULL) {
    if (strcmp(kind, "data") == 0) {
      size_t length = 0;
      char* data = read_all(path, &length);
      if (data != NULL) {
        code = zycv_verify_data(data, length, &detached, pinning, roots, report);
      }
      free(data);
    } else {
      FILE* in = fopen(path, "rb");
      if (in != NULL) {
        code = zycv_verify_stream(read_from_file, in, &detached, pinning, roots, report);
        fclose(in);
      }
    }
  }
  free(signature);
  free(leaf);
  free(chain);
  return code;
}

int main(void) {
  char line[4096];
  while (fgets(line, sizeof line, stdin) != NULL) {
    char kind[16], path[1024], roots_file[1024], pinning_text[1024];
    char signature_file[1024], leaf_file[1024], chain_file[1024];
    zycv_trust_store* roots = NULL;
    zycv_pinning* pinning = NULL;
    zycv_report* report = NULL;
    /* Each width is one less than its array, leaving room for the NUL. Fields end at white space,
       so a path cannot contain any. */
    int fields = sscanf(line, "%15s %1023s %1023s %1023s %1023s %1023s %1023s", kind, path,
                        roots_file, pinning_text, signature_file, leaf_file, chain_file);
    int code;
    /* Blank or incomplete lines are skipped without printing anything. */
    if (fields < 4) {
      continue;
    }
    /* With "-" roots stays NULL and is handed to the verify calls as it is. */
    code = strcmp(roots_file, "-") == 0 ? ZYCV_OK : zycv_trust_store_from_file(roots_file, &roots);
    if (code == ZYCV_OK) {
      code = make_pinning(pinning_text, &pinning);
    }
    if (code != ZYCV_OK) {
      printf("setup %d\n", code);
    } else {
      if (strcmp(kind, "file") == 0) {
        code = zycv_verify_file(path, pinning, roots, &report);
      } else if (strcmp(kind, "fd") == 0) {
        const int fd = open(path, O_RDONLY);
        /* A failed open is passed on as -1, so the line printed shows the library's own answer to
           a bad descriptor. */
        code = zycv_verify_fd(fd, pinning, roots, &report);
        if (fd >= 0) {
          close(fd);
        }
      } else if (fields == 7) {
        code = verify_detached(kind, path, signature_file, leaf_file, chain_file, pinning, roots,
                               &report);
      } else {
        code = ZYCV_ERROR_INVALID_ARGUMENT;
      }
      /* The report, not the code, tells the two outputs apart: a failed verification that produced
         a report is still printed as a verdict. */
      if (report == NULL) {
        printf("setup %d\n", code);
      } else {
        print_report(code, report);
      }
    }
    /* Reached after set-up failures too, when some of these pointers are still NULL. */
    zycv_report_free(report);
    zycv_pinning_free(pinning);
    zycv_trust_store_free(roots);
  }
  return 0;
}
