// SPDX-License-Identifier: MIT
// A private PipeWire daemon and WirePlumber session for tests: own runtime,
// config and state directories under a temp dir, no D-Bus, no hardware. The
// daemon has a dummy driver, a null sink (the default sink, with monitor
// ports), two surround null sinks in ALSA's channel order (5.1
// "mavo-test-sink-51", 7.1 "mavo-test-sink-71"), the same two in the codec
// library's order ("mavo-test-sink-51-wav", "mavo-test-sink-71-wav") and an
// ALSA sink on an alsa-lib PCM of its own whose name begins
// "iec958": a file plugin over plug over null, so whatever that sink plays,
// IEC958 bursts included, lands byte for byte in a file. The fixture exports
// the directories into this process's environment so that the library and
// the capture helper find the daemon; it starts and stops the two processes
// itself and ends them by pid.
#pragma once

#include <string>

class pw_daemon {
public:
    struct options {
        bool iec_sink = true;        // the ALSA sink on the "iec958" file PCM
        bool session_manager = true; // WirePlumber (without it nothing is linked)
        // A daemon on which nothing links a stream: no session manager, and
        // no IEC958 sink either.
        static options unlinked()
        {
            options o;
            o.iec_sink = false;
            o.session_manager = false;
            return o;
        }
    };
    pw_daemon() = default;
    explicit pw_daemon(const options &o) : opts_(o) {}

    // The one daemon of this test binary, started on first use and stopped
    // when the binary exits. Null (with the reason in *why) when it cannot run.
    static pw_daemon *shared(std::string *why);

    bool start(std::string *why);
    void stop();
    // Ends the PipeWire daemon (SIGKILL) while WirePlumber is left to notice;
    // restart() brings both back.
    void kill_daemon();
    bool restart(std::string *why);
    // Starts WirePlumber on a daemon started without it (a session manager
    // that comes late) and waits until it names the default sink.
    bool start_session(std::string *why);

    const std::string &dir() const { return dir_; }
    const std::string &runtime_dir() const { return runtime_; }
    std::string sink_name() const { return "mavo-test-sink"; }
    std::string iec_sink_name() const { return "mavo-iec-sink"; }
    // The file that the IEC958 sink's PCM writes.
    std::string iec_file() const { return dir_ + "/iec958-out.raw"; }
    int daemon_pid() const { return pw_pid_; }

    // Runs a PipeWire command-line tool with the daemon's environment and
    // returns its standard output; gives up (ending it) after timeout_ms.
    static bool run_tool(const char *const *argv, int timeout_ms, std::string *out);

    ~pw_daemon();

private:
    bool write_configs(std::string *why);
    bool wait_ready(std::string *why);

    options opts_;
    std::string dir_;
    std::string runtime_;
    int pw_pid_ = -1;
    int wp_pid_ = -1;
};

// Exports the daemon's directories into this process (also used by tests
// that unset XDG_RUNTIME_DIR and put it back).
void pw_daemon_export_env(const pw_daemon &d);
