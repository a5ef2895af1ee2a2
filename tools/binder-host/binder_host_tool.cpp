// binder-host: a look at the services of a host registry, the way the device's service list,
// dump and describe tools give one. Uses the platform's public API, its host-only registry
// header and the library (for the version and hash of this package's interfaces).
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioIndicationRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioRadar.h>
#include <aidl/vendor/tazvo/hardware/radio_radar/IRadioResponseRadar.h>
#include <android/binder_auto_utils.h>
#include <android/binder_ibinder.h>
#include <android/binder_manager.h>
#include <binder_host/registry.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

namespace radar = aidl::vendor::tazvo::hardware::radio_radar;

// These values serve twice: parseCommandOptions and the command functions return them, and main
// passes them on as the exit status of the process.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// parseCommandOptions printed the usage: the program ends with kOk.
constexpr int kHelpShown = -1;
// In milliseconds this limit is 86,400,000, well inside int32_t, so the conversion in wait()
// cannot overflow. The usage text and the --timeout error message spell the number out and must
// change with it.
constexpr double kMaxTimeoutSeconds = 86400;

constexpr const char* kUsageText =
    "usage: binder-host [--registry DIR] COMMAND [ARGS...]\n"
    "\n"
    "Looks at the services of a host binder registry.\n"
    "\n"
    "commands:\n"
    "  list                     every registered instance: its pid, whether that process is\n"
    "                           alive or gone (stale), and when it registered\n"
    "  wait NAME [--timeout S]  waits until NAME is registered; at most S seconds (0 to 86400,\n"
    "                           fractions allowed) with --timeout, else for as long as it takes\n"
    "  ping NAME                pings the service registered as NAME\n"
    "  dump NAME [ARGS...]      writes the service's dump, given ARGS, to standard output\n"
    "  describe NAME            the service's interface descriptor; for the interfaces of\n"
    "                           vendor.tazvo.hardware.radio_radar also their version and hash\n"
    "\n"
    "options:\n"
    "  --registry DIR  the registry directory (default: $BINDER_REGISTRY_DIR, else\n"
    "                  $XDG_RUNTIME_DIR/binder-registry, else /tmp/binder-registry-<uid>);\n"
    "                  may also follow the command\n"
    "  --help          this text\n"
    "\n"
    "BINDER_HOST_LOG=info (or debug, trace) shows what the platform does.\n"
    "\n"
    "exit status: 0 done; 1 the service is not registered, did not answer or did not come\n"
    "in time, or the registry cannot be used; 2 bad usage.\n";

// Asks twice: the call with a null buffer yields the length, which sizes the string, and the
// second call fills it. The size passed is one larger than the string because the terminator lands
// on the string's own closing null.
std::string registryDirectory() {
    std::string dir(AIBinderHost_Registry_getDirectory(nullptr, 0), '\0');
    AIBinderHost_Registry_getDirectory(dir.data(), dir.size() + 1);
    return dir;
}

// Returns kUsage so that a caller can report and leave in one statement. The message goes to
// stderr, which keeps standard output for results.
int usageError(const std::string& message) {
    std::fprintf(stderr, "binder-host: %s\n(binder-host --help shows the usage)\n",
                 message.c_str());
    return kUsage;
}

std::string statusText(binder_status_t status) {
    const ndk::ScopedAStatus s = ndk::ScopedAStatus::fromStatus(status);
    return s.getDescription();
}

// The options a command takes after its name: --registry for all, --timeout for wait.
// Parsing stops at the first argument that is not an option ("+"), so a dump's own
// arguments reach the service untouched. Returns kOk, kHelpShown, or kUsage after a message.
int parseCommandOptions(int argc, char** argv, bool takesTimeout, double* timeoutSeconds) {
    static const option kOptions[] = {
        {"registry", required_argument, nullptr, 'r'},
        {"timeout", required_argument, nullptr, 't'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    // main parses up to three different vectors, and getopt keeps its position between calls. Zero
    // makes it start over and read the leading "+" again; scanning then begins at element 1, so
    // element 0 is always skipped as a name.
    optind = 0;  // a fresh scan of this argument vector
    // Silences getopt's own messages, since the cases below print theirs. The ":" in the option
    // string makes a missing value come back as ':' instead of '?', so the two errors can be told
    // apart.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "+:", kOptions, nullptr)) != -1) {
        switch (c) {
            case 'r':
                AIBinderHost_Registry_setDirectory(optarg);
                break;
            // Refused outside wait, and also before the command name, because main's first pass
            // does not take a timeout.
            case 't': {
                if (!takesTimeout) return usageError("--timeout belongs to the wait command");
                char* end = nullptr;
                errno = 0;
                const double value = std::strtod(optarg, &end);
                // Each test catches a different input: errno a value out of double's range, end ==
                // optarg text without a number, *end a tail as in "5s". isfinite is needed for
                // "nan", which would pass both range comparisons because they are false for it.
                if (errno != 0 || end == optarg || *end != '\0' || !std::isfinite(value) ||
                    value < 0 || value > kMaxTimeoutSeconds) {
                    return usageError(std::string("--timeout must be a number of seconds from "
                                                  "0 to 86400, not '") +
                                      optarg + "'");
                }
                *timeoutSeconds = value;
                break;
            }
            case 'h':
                std::fputs(kUsageText, stdout);
                return kHelpShown;
            // Only a long option at the end of the vector gets here, and getopt has already
            // stepped past it, so optind - 1 is the option itself.
            case ':':
                return usageError(std::string(argv[optind - 1]) + " needs a value");
            default:
                return usageError(std::string("unknown option ") + argv[optind - 1]);
        }
    }
    // On this return optind is the index of the first argument that is not an option; main reads
    // it after every pass.
    return kOk;
}

// The service registered as `name` now, or null after a message.
ndk::SpAIBinder lookUp(const std::string& name) {
    // checkService looks once and does not wait for the service. The smart pointer takes over the
    // reference it returns.
    ndk::SpAIBinder binder(AServiceManager_checkService(name.c_str()));
    if (binder.get() == nullptr) {
        std::fprintf(stderr, "binder-host: %s is not registered in %s\n", name.c_str(),
                     registryDirectory().c_str());
    }
    return binder;
}

// Prints nothing itself: it is the callback of list(), which passes its vector of rows as context.
// The rows are collected first because column widths depend on all of them.
void printEntry(const AIBinderHost_RegistryEntry* entry, void* context) {
    auto* rows = static_cast<std::vector<std::vector<std::string>>*>(context);
    // The question mark stays in the row when the time cannot be converted to local time.
    char when[64] = "?";
    const time_t seconds = time_t(entry->registeredAtMs / 1000);
    struct tm local;
    if (localtime_r(&seconds, &local) != nullptr) {
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    }
    // The row holds copies of the text, so it does not depend on the entry after the callback
    // returns.
    rows->push_back(
        {entry->instance, std::to_string(entry->pid), entry->alive ? "alive" : "stale", when});
}

int list() {
    std::vector<std::vector<std::string>> rows;
    const binder_status_t status = AIBinderHost_Registry_forEachEntry(printEntry, &rows);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "binder-host: cannot read the registry %s\n",
                     registryDirectory().c_str());
        return kFailed;
    }
    if (rows.empty()) {
        std::printf("no services registered in %s\n", registryDirectory().c_str());
        return kOk;
    }
    // The headings go in after the check for an empty registry but before measuring, so a column
    // is never narrower than its title.
    rows.insert(rows.begin(), {"INSTANCE", "PID", "STATE", "REGISTERED"});
    // Only three widths are kept, since the last column needs no padding. If the longest instance
    // name has 12 characters, the first column is 12 wide, followed by two spaces.
    size_t widths[3] = {0, 0, 0};
    for (const auto& row : rows) {
        for (size_t i = 0; i < 3; ++i) widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto& row : rows) {
        std::printf("%-*s  %-*s  %-*s  %s\n", int(widths[0]), row[0].c_str(), int(widths[1]),
                    row[1].c_str(), int(widths[2]), row[2].c_str(), row[3].c_str());
    }
    return kOk;
}

int wait(const std::string& name, double timeoutSeconds) {
    // A negative value means no limit; main starts with -1, and the parser accepts none below
    // zero.
    const bool bounded = timeoutSeconds >= 0;
    // Rounds to the nearest millisecond: 1.5 becomes 1500 and 0.0004 becomes 0.
    const int32_t timeoutMs = bounded ? int32_t(std::lround(timeoutSeconds * 1000)) : -1;
    ndk::SpAIBinder binder(AIBinderHost_Registry_waitForService(name.c_str(), timeoutMs));
    if (binder.get() == nullptr) {
        if (bounded) {
            std::fprintf(stderr, "binder-host: %s did not appear in %s within %g s\n", name.c_str(),
                         registryDirectory().c_str(), timeoutSeconds);
        } else {
            std::fprintf(stderr, "binder-host: cannot wait for %s in %s\n", name.c_str(),
                         registryDirectory().c_str());
        }
        return kFailed;
    }
    std::printf("%s is registered\n", name.c_str());
    return kOk;
}

int ping(const std::string& name) {
    ndk::SpAIBinder binder = lookUp(name);
    if (binder.get() == nullptr) return kFailed;
    const binder_status_t status = AIBinder_ping(binder.get());
    if (status != STATUS_OK) {
        std::fprintf(stderr, "binder-host: %s did not answer the ping: %s\n", name.c_str(),
                     statusText(status).c_str());
        return kFailed;
    }
    std::printf("%s answers\n", name.c_str());
    return kOk;
}

int dump(const std::string& name, const std::vector<const char*>& args) {
    ndk::SpAIBinder binder = lookUp(name);
    if (binder.get() == nullptr) return kFailed;
    // The dump is written straight to the file descriptor, past stdio's buffer; flushing first
    // keeps earlier output ahead of it.
    std::fflush(stdout);
    const binder_status_t status = AIBinder_dump(
        binder.get(), STDOUT_FILENO, const_cast<const char**>(args.data()), uint32_t(args.size()));
    if (status != STATUS_OK) {
        std::fprintf(stderr, "binder-host: the dump of %s failed: %s\n", name.c_str(),
                     statusText(status).c_str());
        return kFailed;
    }
    return kOk;
}

// Version and hash of `binder` as an Interface, when `descriptor` is Interface's; *rc is the
// exit status then.
template <typename Interface>
bool describeAs(const ndk::SpAIBinder& binder, const std::string& descriptor, int* rc) {
    // False means only that the descriptor belongs to another interface, so the caller may try the
    // next one; *rc is then left alone.
    if (descriptor != Interface::descriptor) return false;
    std::shared_ptr<Interface> object = Interface::fromBinder(binder);
    int32_t version = 0;
    std::string hash;
    ndk::ScopedAStatus status = object ? object->getInterfaceVersion(&version)
                                       : ndk::ScopedAStatus::fromStatus(STATUS_BAD_TYPE);
    // Reached with an OK status only if object is not null, because a null object has already
    // produced STATUS_BAD_TYPE.
    if (status.isOk()) status = object->getInterfaceHash(&hash);
    if (!status.isOk()) {
        std::fprintf(stderr, "binder-host: the service does not answer its version and hash: %s\n",
                     status.getDescription().c_str());
        *rc = kFailed;
        // Still true after a failure: the interface did match, and the failure travels in *rc.
        return true;
    }
    std::printf("version:    %d\nhash:       %s\n", version, hash.c_str());
    *rc = kOk;
    return true;
}

int describe(const std::string& name) {
    ndk::SpAIBinder binder = lookUp(name);
    if (binder.get() == nullptr) return kFailed;
    char* raw = nullptr;
    const binder_status_t status = AIBinderHost_getInterfaceDescriptor(binder.get(), &raw);
    if (status != STATUS_OK) {
        std::fprintf(stderr, "binder-host: %s does not tell its interface: %s\n", name.c_str(),
                     statusText(status).c_str());
        return kFailed;
    }
    const std::string descriptor = raw;
    // The descriptor has been copied into the string above, so the buffer can go.
    std::free(raw);
    std::printf("instance:   %s\ndescriptor: %s\n", name.c_str(), descriptor.c_str());
    // Stays kOk when none of the three interfaces matches; for a foreign service the descriptor
    // alone is a complete answer.
    int rc = kOk;
    // The && stops at the first match, so at most one interface is queried.
    if (!describeAs<radar::IRadioRadar>(binder, descriptor, &rc) &&
        !describeAs<radar::IRadioResponseRadar>(binder, descriptor, &rc)) {
        describeAs<radar::IRadioIndicationRadar>(binder, descriptor, &rc);
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // Line buffering lets each line out when it is complete, even into a pipe. It has to be set
    // before anything is written to stdout.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    double timeoutSeconds = -1;
    int rc = parseCommandOptions(argc, argv, false, &timeoutSeconds);
    if (rc != kOk) return rc == kHelpShown ? kOk : rc;
    if (optind >= argc) return usageError("no command given");
    const std::string command = argv[optind];
    // The command's own arguments, with the command in the place of the program name.
    int subArgc = argc - optind;
    // For "binder-host --registry D wait N --timeout 5" the first pass stops at index 3, so this
    // vector is {wait, N, --timeout, 5}. The second pass stops at N, leaving {N, --timeout, 5} as
    // operands.
    char** subArgv = argv + optind;
    const bool isWait = command == "wait";
    rc = parseCommandOptions(subArgc, subArgv, isWait, &timeoutSeconds);
    if (rc != kOk) return rc == kHelpShown ? kOk : rc;
    std::vector<const char*> operands(subArgv + optind, subArgv + subArgc);

    if (command == "list") {
        if (!operands.empty()) return usageError("list takes no arguments");
        return list();
    }
    if (command != "wait" && command != "ping" && command != "dump" && command != "describe") {
        return usageError("unknown command '" + command + "'");
    }
    if (operands.empty()) return usageError(command + " needs the NAME of a service");
    const std::string name = operands.front();
    operands.erase(operands.begin());
    // Leaves before any further option parsing, so in "dump NAME --help" the --help goes to the
    // service.
    if (command == "dump") return dump(name, operands);
    if (isWait && !operands.empty()) {
        // wait NAME --timeout S: options may follow the name too.
        std::vector<char*> rest{subArgv[0]};
        // The pointers came from argv, whose strings are not const, so the cast only restores
        // their type. In the example above rest becomes {wait, --timeout, 5}.
        for (const char* o : operands) rest.push_back(const_cast<char*>(o));
        rc = parseCommandOptions(int(rest.size()), rest.data(), true, &timeoutSeconds);
        if (rc != kOk) return rc == kHelpShown ? kOk : rc;
        // An argument left over is a second name: "wait A B" gives {wait, B}, and the scan stops
        // at index 1 of 2.
        if (optind < int(rest.size())) return usageError("wait takes one NAME");
    } else if (!operands.empty()) {
        // Options after the name are parsed for wait alone; with ping and describe they must stand
        // before NAME or they end here.
        return usageError(command + " takes one NAME");
    }
    if (isWait) return wait(name, timeoutSeconds);
    return command == "ping" ? ping(name) : describe(name);
}
