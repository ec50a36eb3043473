/* SPDX-License-Identifier: ISC */
/* provider_probe [--ignore-sigchld] [--block-signals] [--high-fd]
 *                [--config FILE] MODE:
 * an OpenSSL program of the kind the provider serves, set up as hostile
 * host programs are, which checks afterwards that seeding left it as it was.
 *
 *   rand N      draws N bytes with RAND_bytes and prints them in hexadecimal
 *   keygen      makes an Ed25519 key and prints its public key in hexadecimal
 *   threads N   N threads, each on a fresh library context configured from
 *               OPENSSL_CONF, draw 32 bytes each; one line per thread
 *   source N S  asks the seed source SEEDWELL itself for N bytes of
 *               strength S through EVP_RAND; prints the strength that the
 *               source reports, then the bytes
 *   served N    draws N bytes as rand does, then prints what the seedwell
 *               provider reports of itself: "status S system-seeds X
 *               seedwell-seeds Y"
 *
 * --ignore-sigchld sets SIGCHLD to SIG_IGN, so the system reaps children;
 * --block-signals blocks every signal; --high-fd holds a descriptor above
 * 1024 open, inheritable. --config loads FILE as OpenSSL's configuration in
 * place of the one OPENSSL_CONF names, which a set-user-ID program ignores.
 * The probe also installs handlers of its own for
 * SIGTERM and SIGUSR1. Exit status 0 when the draw succeeded, 1 with
 * OpenSSL's errors on standard error when it failed, 3 when seeding changed
 * a signal disposition or the mask, left a child of the probe behind or
 * left errors on the queue of a draw that succeeded,
 * 4 when the configuration cannot be loaded, 64 on a usage error. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

enum { EXIT_DRAW_FAILED = 1, EXIT_DISTURBED = 3, EXIT_CONFIG = 4, EXIT_USAGE = 64 };
enum { HIGH_FD = 1500, MAX_THREADS = 64, MAX_BYTES = 32768 };

static void on_signal(int sig) { (void)sig; }

static void print_hex(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        printf("%02x", bytes[i]);
    }
    printf("\n");
}

static int draw(int n) {
    static unsigned char bytes[MAX_BYTES];
    if (RAND_bytes(bytes, n) != 1) {
        fprintf(stderr, "provider_probe: RAND_bytes failed\n");
        return EXIT_DRAW_FAILED;
    }
    print_hex(bytes, (size_t)n);
    return 0;
}

static int keygen(void) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(NULL, NULL, "ED25519");
    unsigned char pub[32];
    size_t length = sizeof pub;
    if (key == NULL || EVP_PKEY_get_raw_public_key(key, pub, &length) != 1) {
        fprintf(stderr, "provider_probe: Ed25519 key generation failed\n");
        EVP_PKEY_free(key);
        return EXIT_DRAW_FAILED;
    }
    print_hex(pub, length);
    EVP_PKEY_free(key);
    return 0;
}

static int source(int n, unsigned int strength) {
    static unsigned char bytes[MAX_BYTES];
    EVP_RAND* rand = EVP_RAND_fetch(NULL, "SEEDWELL", NULL);
    EVP_RAND_CTX* context = rand != NULL ? EVP_RAND_CTX_new(rand, NULL) : NULL;
    EVP_RAND_free(rand);
    int ok = context != NULL && EVP_RAND_instantiate(context, 0, 0, NULL, 0, NULL) == 1;
    if (ok) {
        printf("strength %u\n", EVP_RAND_get_strength(context));
        ok = EVP_RAND_generate(context, bytes, (size_t)n, strength, 0, NULL, 0) == 1;
    }
    EVP_RAND_CTX_free(context);
    if (!ok) {
        fprintf(stderr, "provider_probe: the seed source gave nothing\n");
        return EXIT_DRAW_FAILED;
    }
    print_hex(bytes, (size_t)n);
    return 0;
}

static int report_seedwell(OSSL_PROVIDER* provider, void* found) {
    if (strcmp(OSSL_PROVIDER_get0_name(provider), "seedwell") != 0) {
        return 1;
    }
    int status = -1;
    unsigned int system = 0;
    unsigned int seedwell = 0;
    OSSL_PARAM params[] = {
        OSSL_PARAM_int(OSSL_PROV_PARAM_STATUS, &status),
        OSSL_PARAM_uint("system-seeds", &system),
        OSSL_PARAM_uint("seedwell-seeds", &seedwell),
        OSSL_PARAM_END,
    };
    if (OSSL_PROVIDER_get_params(provider, params) == 1) {
        printf("status %d system-seeds %u seedwell-seeds %u\n", status, system, seedwell);
        *(int*)found = 1;
    }
    return 0;
}

/* Draws as rand does, then reports what the provider says of itself; the
 * report is printed whether or not the draw succeeded. */
static int served(int n) {
    int status = draw(n);
    int found = 0;
    OSSL_PROVIDER_do_all(NULL, report_seedwell, &found);
    if (!found) {
        printf("no seedwell provider\n");
    }
    return status;
}

struct ThreadDraw {
    pthread_t thread;
    unsigned char bytes[32];
    int ok;
    unsigned long error;
};

static void* draw_in_context(void* arg) {
    struct ThreadDraw* t = arg;
    OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
    const char* conf = getenv("OPENSSL_CONF");
    t->ok = context != NULL && conf != NULL && OSSL_LIB_CTX_load_config(context, conf) == 1 &&
            RAND_bytes_ex(context, t->bytes, sizeof t->bytes, 0) == 1;
    t->error = t->ok ? 0 : ERR_peek_last_error();
    OSSL_LIB_CTX_free(context);
    return NULL;
}

static int threads(int n) {
    static struct ThreadDraw draws[MAX_THREADS];
    for (int i = 0; i < n; i++) {
        if (pthread_create(&draws[i].thread, NULL, draw_in_context, &draws[i]) != 0) {
            fprintf(stderr, "provider_probe: cannot start thread %d\n", i);
            return EXIT_DISTURBED;
        }
    }
    int status = 0;
    for (int i = 0; i < n; i++) {
        pthread_join(draws[i].thread, NULL);
        if (draws[i].ok) {
            print_hex(draws[i].bytes, sizeof draws[i].bytes);
        } else {
            char text[256];
            ERR_error_string_n(draws[i].error, text, sizeof text);
            fprintf(stderr, "provider_probe: thread %d: RAND_bytes_ex failed: %s\n", i, text);
            status = EXIT_DRAW_FAILED;
        }
    }
    return status;
}

struct Dispositions {
    struct sigaction actions[NSIG];
    sigset_t mask;
};

static void record(struct Dispositions* d) {
    for (int sig = 1; sig < NSIG; sig++) {
        memset(&d->actions[sig], 0, sizeof d->actions[sig]);
        sigaction(sig, NULL, &d->actions[sig]);
    }
    pthread_sigmask(SIG_SETMASK, NULL, &d->mask);
}

/* 0 when nothing changed; otherwise says what did. */
static int compare(const struct Dispositions* before, const struct Dispositions* after) {
    int changed = 0;
    for (int sig = 1; sig < NSIG; sig++) {
        if (before->actions[sig].sa_handler != after->actions[sig].sa_handler ||
            before->actions[sig].sa_flags != after->actions[sig].sa_flags) {
            fprintf(stderr, "provider_probe: the disposition of signal %d changed\n", sig);
            changed = 1;
        }
        if (sigismember(&before->mask, sig) != sigismember(&after->mask, sig)) {
            fprintf(stderr, "provider_probe: the mask of signal %d changed\n", sig);
            changed = 1;
        }
    }
    return changed;
}

static int hold_high_fd(void) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return -1;
    }
    if (limit.rlim_cur <= HIGH_FD) {
        limit.rlim_cur = limit.rlim_max > HIGH_FD ? HIGH_FD + 1 : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur <= HIGH_FD) {
            return -1;
        }
    }
    int fd = open("/dev/null", O_RDONLY);
    if (fd == -1 || dup2(fd, HIGH_FD) != HIGH_FD) {
        return -1;
    }
    close(fd);
    return 0;
}

int main(int argc, char** argv) {
    int ignore_sigchld = 0;
    int block_signals = 0;
    int high_fd = 0;
    const char* config = NULL;
    int i = 1;
    for (; i < argc && strncmp(argv[i], "--", 2) == 0; i++) {
        if (strcmp(argv[i], "--ignore-sigchld") == 0) {
            ignore_sigchld = 1;
        } else if (strcmp(argv[i], "--block-signals") == 0) {
            block_signals = 1;
        } else if (strcmp(argv[i], "--high-fd") == 0) {
            high_fd = 1;
        } else if (strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
            config = argv[++i];
        } else {
            break;
        }
    }
    const char* mode = i < argc ? argv[i] : "";
    int n = i + 1 < argc ? atoi(argv[i + 1]) : 0;
    int max = strcmp(mode, "threads") == 0 ? MAX_THREADS : MAX_BYTES;
    if (strcmp(mode, "keygen") != 0 && (n <= 0 || n > max)) {
        fprintf(stderr,
                "usage: provider_probe [--ignore-sigchld] [--block-signals] [--high-fd] "
                "[--config FILE] "
                "rand N | keygen | threads N | source N STRENGTH | served N\n");
        return EXIT_USAGE;
    }

    if (config != NULL && (OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, NULL) != 1 ||
                           OSSL_LIB_CTX_load_config(NULL, config) != 1)) {
        fprintf(stderr, "provider_probe: cannot load %s\n", config);
        ERR_print_errors_fp(stderr);
        return EXIT_CONFIG;
    }
    signal(SIGTERM, on_signal);
    signal(SIGUSR1, on_signal);
    if (ignore_sigchld) {
        signal(SIGCHLD, SIG_IGN);
    }
    if (block_signals) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, NULL);
    }
    if (high_fd && hold_high_fd() != 0) {
        fprintf(stderr, "provider_probe: cannot open descriptor %d: %s\n", HIGH_FD,
                strerror(errno));
        return EXIT_DISTURBED;
    }
    struct Dispositions before;
    record(&before);

    int status = 0;
    if (strcmp(mode, "rand") == 0) {
        status = draw(n);
    } else if (strcmp(mode, "keygen") == 0) {
        status = keygen();
    } else if (strcmp(mode, "threads") == 0) {
        status = threads(n);
    } else if (strcmp(mode, "served") == 0) {
        status = served(n);
    } else if (strcmp(mode, "source") == 0 && i + 2 < argc) {
        status = source(n, (unsigned int)strtoul(argv[i + 2], NULL, 10));
    } else {
        fprintf(stderr, "provider_probe: unknown mode %s\n", mode);
        return EXIT_USAGE;
    }
    if (status == EXIT_DRAW_FAILED) {
        ERR_print_errors_fp(stderr);
    } else if (ERR_peek_error() != 0) {
        fprintf(stderr, "provider_probe: a draw that succeeded left errors on the queue\n");
        ERR_print_errors_fp(stderr);
        return EXIT_DISTURBED;
    }

    struct Dispositions after;
    record(&after);
    if (compare(&before, &after)) {
        return EXIT_DISTURBED;
    }
    pid_t left = waitpid(-1, NULL, WNOHANG);
    if (left != -1 || errno != ECHILD) {
        fprintf(stderr, "provider_probe: a child was left behind\n");
        return EXIT_DISTURBED;
    }
    fflush(stdout);
    return status;
}
