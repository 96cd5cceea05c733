#pragma once

#include "SimUnit.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kx7sim
{

/** Outcome of a control operation: ok, or a message that says what was wrong. */
struct Status
{
    bool ok = true;
    std::string message;

    static Status success() { return {}; }
    static Status failure (std::string why) { return { false, std::move (why) }; }
    explicit operator bool() const noexcept { return ok; }
};

/** One enumerated unit, as hid_enumerate describes it; the strings are ASCII. */
struct DeviceInfo
{
    std::string path;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
};

/** A snapshot of one unit for control tools and tests. */
struct UnitState
{
    std::string serialNumber;
    std::string path;
    uint16_t vendorId = unitVendorId;
    uint16_t productId = unitProductId;
    bool plugged = false;
    Steps steps {};
    std::map<int, int> otherValues; // index 37..255 -> last value received
    int pendingWriteFailures = 0;
    int pendingReadFailures = 0;
    int stateLatencyMs = defaultStateLatencyMs; // negative: the state request is never answered
    int scheduledReports = 0;
    int openHandles = 0;

    /** Input reports dropped because an open handle's buffer was full, as hidraw drops them
        when a reader falls behind. */
    int droppedReports = 0;
};

/**
    Any number of simulated units, plugged or not, and the handles open on them, with the
    semantics of hidapi on Linux: each open handle has its own input queue, filled only while it is
    open; an unplugged unit's handles fail every call and stay dead after it is plugged in again.

    All methods are thread-safe. A read blocked on one handle does not block calls on others.
*/
class SimBus final
{
public:
    SimBus() = default;
    ~SimBus();

    SimBus (const SimBus&) = delete;
    SimBus& operator= (const SimBus&) = delete;

    //==============================================================================
    // hidapi's side

    /** The plugged units matching vendorId and productId (0 matches any), in the order they were added. */
    std::vector<DeviceInfo> enumerate (uint16_t vendorId, uint16_t productId);

    /** Opens the first plugged match (serialNumber may be null); a handle id > 0, or -1, with
        the reason in *why if given (the daemon opens for several connections at once). */
    int open (uint16_t vendorId, uint16_t productId, const char* serialNumber, std::wstring* why = nullptr);

    /** Opens the plugged unit at this path; a handle id > 0, or -1, with the reason as for open. */
    int openPath (const std::string& path, std::wstring* why = nullptr);

    void close (int handle);

    /**
        Delivers one output report; returns length, or -1 on a dead handle or an injected failure.
        The reason for a failure also goes to *why, if given: a read and a write may run on one
        handle at once, and each needs its own reason, not whichever came last.
    */
    int write (int handle, const uint8_t* data, size_t length, std::wstring* why = nullptr);

    /**
        Reads one input report into data, truncated to length. Blocks until a report arrives, the
        unit is unplugged, or ms milliseconds pass (ms < 0 waits for ever, 0 polls).
        Returns the number of bytes copied, 0 on timeout, -1 on error (its reason in *why, as for write).
        A write on the same handle from another thread goes through while a read waits.
    */
    int readTimeout (int handle, uint8_t* data, size_t length, int ms, std::wstring* why = nullptr);

    /** What enumeration says about the unit behind an open handle; nothing if the handle is unknown. */
    std::optional<DeviceInfo> deviceInfo (int handle);

    /** The last error on this handle, or of a failed open or unknown handle; empty if none. */
    std::wstring lastError (int handle);

    //==============================================================================
    // Device nodes

    /**
        Every unit has a file that stands for its device node, made when the unit is first
        plugged in and kept for the bus's life: its path is the unit's path as enumerated, and the
        programs lock the unit on it as they lock a real unit on its /dev/hidraw node. They live in
        a private temporary folder until a daemon gives the bus its own folder here; units already
        on the bus then move there. The bus removes the files it made when it ends.
    */
    Status keepNodesIn (const std::string& folder);

    //==============================================================================
    // Control

    /** Plugs in the unit with this serial number, adding it first if it is new. Serial numbers are ASCII. */
    Status plug (const std::string& serialNumber, std::optional<uint16_t> productId = std::nullopt);
    Status unplug (const std::string& serialNumber);
    Status setSerial (const std::string& oldSerialNumber, const std::string& newSerialNumber);

    /** As if the unit's own control for index (0..36) were turned to step (0..40). */
    Status turn (const std::string& serialNumber, int index, int step);

    Status failWrites (const std::string& serialNumber, int count);
    Status failReads (const std::string& serialNumber, int count);

    /** Delay of the full-state report in milliseconds; negative means never answer. */
    Status setStateLatency (const std::string& serialNumber, int ms);

    /** Sends these bytes (1..64 of them) as an input report, whatever they hold. */
    Status inject (const std::string& serialNumber, const std::vector<uint8_t>& report);

    Status clearLog (const std::string& serialNumber);

    std::optional<UnitState> state (const std::string& serialNumber);
    std::optional<std::vector<LogEntry>> log (const std::string& serialNumber);
    std::vector<UnitState> units();

    /** Makes every handle fail and wakes blocked reads; used when the daemon stops. */
    void shutdown();

private:
    struct Slot
    {
        explicit Slot (SimUnit u, int n)
            : unit (std::move (u)),
              number (n)
        {
        }

        SimUnit unit;
        int number = 0;
        bool plugged = false;
        uint64_t generation = 0; // bumped on unplug, so handles opened before it stay dead
        int droppedReports = 0;  // reports a full handle buffer did not take
    };

    struct Handle
    {
        std::shared_ptr<Slot> slot;
        uint64_t generation = 0;
        std::vector<std::vector<uint8_t>> queue;
        std::wstring error;
    };

    std::shared_ptr<Slot> findSlot (const std::string& serialNumber) const;
    /** Runs action (Slot&) -> Status on the unit under the lock, or fails if there is no such unit. */
    template <typename Action>
    Status withUnit (const std::string& serialNumber, Action&& action);
    Handle* findHandle (int handle);
    /** Whether enumeration lists this unit for these IDs (0 matches any). */
    static bool isVisible (const Slot&, uint16_t vendorId, uint16_t productId);
    bool isLive (const Handle&) const;
    /** Records a failed call's reason on the handle (or globally) and in *why; returns -1. */
    static int failCall (std::wstring& error, const wchar_t* text, std::wstring* why);
    int addHandle (const std::shared_ptr<Slot>&);
    void deliverDueReports (int64_t timeUs);
    std::string pathOf (const Slot&) const;
    UnitState snapshot (const Slot&) const;
    DeviceInfo describe (const Slot&) const;
    /** Makes the node file of this unit in the node folder (a private one if none was given). */
    void makeNode (const Slot&);
    void removeNodes();

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Slot>> slots;
    std::map<int, Handle> handles;
    int nextHandle = 1;
    std::wstring globalError;
    bool isShutDown = false;
    std::string nodeFolder;
    bool nodeFolderIsPrivate = false;
};

} // namespace kx7sim
