/*
 * Simulates HID devices in memory: units are plugged, turned and made to fail on one side, and
 * opened, read and written through integer handles on the other. A unit's reports stay in its
 * schedule until due; deliverDueReports then copies them into the queues of the handles open on
 * it, where readTimeout picks them up. No thread here does that in the background, so calls that
 * depend on time move due reports themselves. One mutex guards slots, handles and error texts, and
 * the condition variable changed wakes blocked reads to look again.
 */
#include "SimBus.h"
#include "SimNodes.h"
#include "SimProtocol.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace kx7sim
{

SimBus::~SimBus()
{
    // Comes before the lock because shutdown() takes the same non-recursive mutex itself.
    shutdown();
    std::lock_guard<std::mutex> lock (mutex);
    removeNodes();
}

//==============================================================================
std::vector<DeviceInfo> SimBus::enumerate (uint16_t vendorId, uint16_t productId)
{
    std::lock_guard<std::mutex> lock (mutex);
    std::vector<DeviceInfo> found;

    if (isShutDown)
        return found;

    for (auto& slot : slots)
        if (isVisible (*slot, vendorId, productId))
            found.push_back (describe (*slot));

    return found;
}

// Takes the first visible unit in the order they were first plugged; a null serial number matches
// any unit. The return value is a handle, or -1 with the reason in globalError.
int SimBus::open (uint16_t vendorId, uint16_t productId, const char* serialNumber, std::wstring* why)
{
    std::lock_guard<std::mutex> lock (mutex);

    if (! isShutDown)
    {
        for (auto& slot : slots)
        {
            if (isVisible (*slot, vendorId, productId)
                && (serialNumber == nullptr || slot->unit.getSerialNumber() == serialNumber))
                return addHandle (slot);
        }
    }

    return failCall (globalError, L"Device with requested VID/PID/(SerialNumber) not found", why);
}

int SimBus::openPath (const std::string& path, std::wstring* why)
{
    std::lock_guard<std::mutex> lock (mutex);

    if (! isShutDown)
        for (auto& slot : slots)
            if (slot->plugged && pathOf (*slot) == path)
                return addHandle (slot);

    // There is no handle yet to hold the error, so it goes to globalError, which lastError()
    // returns for unknown handles.
    globalError = L"No such device: " + widen (path);

    if (why != nullptr)
        *why = globalError;

    return -1;
}

// Expects the mutex to be held. Ids count upwards and are not reused after close(), so a stale id
// finds nothing rather than another caller's device.
int SimBus::addHandle (const std::shared_ptr<Slot>& slot)
{
    // Reports that fell due before this open belong to the handles that were open then.
    deliverDueReports (nowMicros());

    const int id = nextHandle++;
    Handle& handle = handles[id];
    handle.slot = slot;
    // Ties the handle to this period of being plugged in; unplug() raises the slot's number, and
    // isLive() then rejects the handle even after a replug.
    handle.generation = slot->generation;
    globalError.clear();
    return id;
}

void SimBus::close (int handle)
{
    std::lock_guard<std::mutex> lock (mutex);
    handles.erase (handle);
    // A read blocked on this handle wakes, no longer finds it and returns an error instead of
    // waiting on. Closing an unknown handle does nothing.
    changed.notify_all();
}

int SimBus::write (int handle, const uint8_t* data, size_t length, std::wstring* why)
{
    std::lock_guard<std::mutex> lock (mutex);
    Handle* h = findHandle (handle);
    const auto fail = [why] (std::wstring& error, const wchar_t* text)
    { return failCall (error, text, why); };

    if (h == nullptr)
        return fail (globalError, L"Invalid device handle");

    if (! isLive (*h))
        return fail (h->error, L"The device has been disconnected");

    if (data == nullptr || length == 0 || length > maxReportLength)
        return fail (h->error, L"Invalid report length");

    // Tested after the other checks, so a write refused for a dead handle or a bad length does not
    // use up one of the requested failures.
    if (h->slot->unit.consumeWriteFailure())
        return fail (h->error, L"Simulated write failure");

    const auto now = nowMicros();
    // Reports already due are queued before the unit sees the new data, so they keep their place
    // ahead of whatever the write brings about.
    deliverDueReports (now);
    h->slot->unit.receive (data, length, now);
    h->error.clear();
    // The write may have scheduled a report earlier than the time blocked readers are waiting for,
    // so they must work out their wake time again.
    changed.notify_all();
    return (int) length;
}

// Returns the number of bytes copied, 0 when the time runs out, or -1 on an error. A negative ms
// waits without limit; 0 looks once and returns.
int SimBus::readTimeout (int handle, uint8_t* data, size_t length, int ms, std::wstring* why)
{
    using namespace std::chrono;

    std::unique_lock<std::mutex> lock (mutex);
    const auto start = nowMicros();
    // In microseconds: a start of 5,000,000 with ms = 20 gives 5,020,000. The largest int64_t
    // value stands for no deadline.
    const auto deadline = ms < 0 ? std::numeric_limits<int64_t>::max()
                                 : start + static_cast<int64_t> (ms) * 1000;
    const auto fail = [why] (std::wstring& error, const wchar_t* text)
    { return failCall (error, text, why); };
    bool firstPass = true;

    for (;;)
    {
        // Looked up again on each pass, because waiting releases the mutex and close() may have
        // erased the handle meanwhile; a pointer kept from the last pass could dangle.
        Handle* h = findHandle (handle);

        if (h == nullptr)
            return fail (globalError, L"Invalid device handle");

        if (! isLive (*h))
            return fail (h->error, L"The device has been disconnected");

        if (data == nullptr)
            return fail (h->error, L"No buffer given");

        // Only the first pass may use up a failure, so one call costs at most one however often it
        // wakes, and a failure requested during the wait is left for the next read.
        if (firstPass && h->slot->unit.consumeReadFailure())
            return fail (h->error, L"Simulated read failure");

        firstPass = false;
        const auto now = nowMicros();
        deliverDueReports (now);

        if (! h->queue.empty())
        {
            auto report = std::move (h->queue.front());
            h->queue.erase (h->queue.begin());
            // A report longer than the buffer is cut short and its rest is lost, since it has
            // already left the queue: 64 bytes read with length 16 return 16.
            const auto n = std::min (length, report.size());
            std::memcpy (data, report.data(), n);
            h->error.clear();
            return (int) n;
        }

        // Checked after delivery and the queue, so a zero timeout still gets a report that is due
        // now, and one due exactly at the deadline is not missed.
        if (now >= deadline)
            return 0;

        // Sleeps until the unit's next report or the deadline, whichever is earlier. This also
        // means deliverDueReports() need not notify; write() and withUnit(), which can bring a
        // nearer due time, do.
        const auto wakeUs = std::min (deadline, h->slot->unit.nextDueTime());

        // With neither a deadline nor a scheduled report there is no time to wait for, so only a
        // notification ends the wait. The timed branch relies on nowMicros() counting from the
        // steady clock's epoch.
        if (wakeUs == std::numeric_limits<int64_t>::max())
            changed.wait (lock);
        else
            changed.wait_until (lock, steady_clock::time_point (microseconds (wakeUs)));
    }
}

// Stores the text as the lasting error, copies it to why if the caller gave one, and returns the
// -1 that the failing call passes on.
int SimBus::failCall (std::wstring& error, const wchar_t* text, std::wstring* why)
{
    error = text;

    if (why != nullptr)
        *why = text;

    return -1;
}

// Needs a known handle but not a live one, so it still answers after an unplug, with the unit's
// present serial number and product ID.
std::optional<DeviceInfo> SimBus::deviceInfo (int handle)
{
    std::lock_guard<std::mutex> lock (mutex);

    if (auto* h = findHandle (handle))
        return describe (*h->slot);

    return std::nullopt;
}

std::wstring SimBus::lastError (int handle)
{
    std::lock_guard<std::mutex> lock (mutex);

    if (auto* h = findHandle (handle))
        return h->error;

    return globalError;
}

//==============================================================================
// hidapi hands serial numbers over as wide strings, which the library makes from these bytes one
// by one: anything beyond ASCII would come out as a different serial number.
static Status notAscii (const std::string& serialNumber)
{
    return Status::failure ("serial number '" + serialNumber + "' is not ASCII");
}

// A serial number seen before brings back the same slot, with its unit's state and path. Plugging
// in a unit that is already plugged succeeds, unless a different product ID is asked for.
Status SimBus::plug (const std::string& serialNumber, std::optional<uint16_t> productId)
{
    if (! isAscii (serialNumber))
        return notAscii (serialNumber);

    std::lock_guard<std::mutex> lock (mutex);
    auto slot = findSlot (serialNumber);

    if (slot == nullptr)
    {
        // The slot's number is its index in slots. Slots are not removed on unplug, so numbers,
        // and the paths made from them, stay unique: the first unit gets 0, the second 1.
        slot = std::make_shared<Slot> (SimUnit (serialNumber, productId.value_or (unitProductId)),
                                       (int) slots.size());
        slots.push_back (slot);
        makeNode (*slot);
    }
    else if (productId.has_value() && *productId != slot->unit.getProductId())
    {
        if (slot->plugged)
            return Status::failure ("unit " + serialNumber + " is plugged in; unplug it before changing its product ID");

        slot->unit.setProductId (*productId);
    }

    slot->plugged = true;
    changed.notify_all();
    return Status::success();
}

// Runs action on the named unit with the mutex held, so an action must not call a public method
// that locks it again. Readers are notified even if the action fails; a needless wake just makes
// them wait again.
template <typename Action>
Status SimBus::withUnit (const std::string& serialNumber, Action&& action)
{
    std::lock_guard<std::mutex> lock (mutex);
    auto slot = findSlot (serialNumber);

    if (slot == nullptr)
        return Status::failure ("no unit with serial number '" + serialNumber + "'");

    auto status = action (*slot);
    changed.notify_all();
    return status;
}

Status SimBus::unplug (const std::string& serialNumber)
{
    return withUnit (serialNumber,
                     [this] (Slot& slot)
                     {
                         if (! slot.plugged)
                             return Status::success();

                         slot.plugged = false;
                         // Handles opened before this point stay dead after a replug. Repeating
                         // unplug() returns earlier and leaves the number alone.
                         ++slot.generation;
                         slot.unit.discardScheduledReports();

                         // Reports already delivered but not yet read are dropped along with the
                         // scheduled ones.
                         for (auto& [id, handle] : handles)
                             if (handle.slot.get() == &slot)
                                 handle.queue.clear();

                         return Status::success();
                     });
}

Status SimBus::setSerial (const std::string& oldSerialNumber, const std::string& newSerialNumber)
{
    return withUnit (oldSerialNumber,
                     [&] (Slot& slot)
                     {
                         if (! isAscii (newSerialNumber))
                             return notAscii (newSerialNumber);

                         // Serial numbers identify slots in findSlot(), so two units must not
                         // share one. Renaming a unit to its own name is allowed. Open handles and
                         // the path survive a rename, since neither depends on the serial number.
                         if (oldSerialNumber != newSerialNumber && findSlot (newSerialNumber) != nullptr)
                             return Status::failure ("a unit with serial number '" + newSerialNumber + "' already exists");

                         slot.unit.setSerialNumber (newSerialNumber);
                         return Status::success();
                     });
}

Status SimBus::turn (const std::string& serialNumber, int index, int step)
{
    return withUnit (serialNumber,
                     [&] (Slot& slot)
                     {
                         // One time serves both the turn and the delivery below, so a report the
                         // unit makes due at once reaches the queues within this call.
                         const auto now = nowMicros();

                         if (! slot.unit.turn (index, step, now))
                             return Status::failure ("control " + std::to_string (index) + " cannot be turned to step "
                                                     + std::to_string (step) + " (controls 0 to " + std::to_string (wire::numParameters - 1)
                                                     + ", steps 0 to " + std::to_string (wire::lastStep) + ")");

                         // A knob turned while the cable is out changes the unit, but its report reaches nobody.
                         if (! slot.plugged)
                             slot.unit.discardScheduledReports();

                         deliverDueReports (now);
                         return Status::success();
                     });
}

// The write and read fault counts are set alike; only the unit's counter differs.
template <typename Setter>
static auto setFailureCount (int count, Setter setter)
{
    // Captures by value because the lambda outlives this function's parameters. withUnit() calls
    // it with the slot, whose type is left to auto.
    return [count, setter] (auto& slot)
    {
        if (count < 0)
            return Status::failure ("the number of failures cannot be negative");

        (slot.unit.*setter) (count);
        return Status::success();
    };
}

Status SimBus::failWrites (const std::string& serialNumber, int count)
{
    return withUnit (serialNumber, setFailureCount (count, &SimUnit::failNextWrites));
}

Status SimBus::failReads (const std::string& serialNumber, int count)
{
    return withUnit (serialNumber, setFailureCount (count, &SimUnit::failNextReads));
}

Status SimBus::setStateLatency (const std::string& serialNumber, int ms)
{
    return withUnit (serialNumber,
                     [ms] (Slot& slot)
                     {
                         // Any negative value is stored as -1, so -250 and -1 mean the same to the
                         // unit.
                         slot.unit.setStateLatencyMs (ms < 0 ? -1 : ms);
                         return Status::success();
                     });
}

Status SimBus::inject (const std::string& serialNumber, const std::vector<uint8_t>& report)
{
    return withUnit (serialNumber,
                     [&] (Slot& slot)
                     {
                         if (report.empty() || report.size() > maxReportLength)
                             return Status::failure ("a report holds 1 to " + std::to_string (maxReportLength) + " bytes");

                         // Unlike turn(), which still changes an unplugged unit, an injected
                         // report has no effect beyond its delivery, so it is refused here.
                         if (! slot.plugged)
                             return Status::failure ("unit " + serialNumber + " is unplugged");

                         const auto now = nowMicros();
                         slot.unit.inject (report, now);
                         deliverDueReports (now);
                         return Status::success();
                     });
}

Status SimBus::clearLog (const std::string& serialNumber)
{
    return withUnit (serialNumber,
                     [] (Slot& slot)
                     {
                         slot.unit.clearLog();
                         return Status::success();
                     });
}

std::optional<UnitState> SimBus::state (const std::string& serialNumber)
{
    std::lock_guard<std::mutex> lock (mutex);
    // Brings the queues up to date first, so the scheduled and dropped counts in the snapshot
    // match the present moment.
    deliverDueReports (nowMicros());

    if (auto slot = findSlot (serialNumber))
        return snapshot (*slot);

    return std::nullopt;
}

// Hands out a copy made under the lock, so the caller can read it while the unit goes on logging.
std::optional<std::vector<LogEntry>> SimBus::log (const std::string& serialNumber)
{
    std::lock_guard<std::mutex> lock (mutex);

    if (auto slot = findSlot (serialNumber))
        return slot->unit.getLog();

    return std::nullopt;
}

// Lists unplugged units too, in slot order, all taken under one lock and so from the same moment.
std::vector<UnitState> SimBus::units()
{
    std::lock_guard<std::mutex> lock (mutex);
    std::vector<UnitState> all;
    deliverDueReports (nowMicros());

    for (auto& slot : slots)
        all.push_back (snapshot (*slot));

    return all;
}

// From here on enumerate() finds nothing, opening fails, and reads and writes on existing handles
// report a disconnected device, including reads that were blocked. state(), log() and units()
// still answer.
void SimBus::shutdown()
{
    std::lock_guard<std::mutex> lock (mutex);
    isShutDown = true;
    changed.notify_all();
}

//==============================================================================
std::shared_ptr<SimBus::Slot> SimBus::findSlot (const std::string& serialNumber) const
{
    for (auto& slot : slots)
        if (slot->unit.getSerialNumber() == serialNumber)
            return slot;

    return nullptr;
}

SimBus::Handle* SimBus::findHandle (int handle)
{
    auto it = handles.find (handle);
    return it != handles.end() ? &it->second : nullptr;
}

// A vendor or product ID of 0 matches any, as in hidapi's own enumeration.
bool SimBus::isVisible (const Slot& slot, uint16_t vendorId, uint16_t productId)
{
    return slot.plugged
           && (vendorId == 0 || vendorId == slot.unit.getVendorId())
           && (productId == 0 || productId == slot.unit.getProductId());
}

bool SimBus::isLive (const Handle& handle) const
{
    // The generation catches a replug: a handle opened at generation 3 sees plugged true again
    // after an unplug and plug, but the slot is then at 4.
    return ! isShutDown && handle.slot->plugged && handle.slot->generation == handle.generation;
}

// Expects the mutex to be held. A report due exactly at timeUs counts as due. Taking reports
// removes them from the unit, so with no live handle open they are gone.
void SimBus::deliverDueReports (int64_t timeUs)
{
    for (auto& slot : slots)
    {
        if (! slot->plugged || slot->unit.nextDueTime() > timeUs)
            continue;

        for (auto& report : slot->unit.takeDueReports (timeUs))
            for (auto& [id, handle] : handles)
                if (handle.slot == slot && isLive (handle))
                {
                    // A full queue keeps its older reports and loses the new one. Losses are
                    // counted per handle: one report meeting two full queues adds 2.
                    if (handle.queue.size() < maxQueuedInputReports)
                        handle.queue.push_back (report);
                    else
                        ++slot->droppedReports;
                }
    }
}

// Built from the current folder on each call, so slot 2 is /dev/hidraw-sim2 while no folder is
// set, and moves when keepNodesIn() changes it.
std::string SimBus::pathOf (const Slot& slot) const
{
    return (nodeFolder.empty() ? std::string ("/dev") : nodeFolder) + "/hidraw-sim" + std::to_string (slot.number);
}

Status SimBus::keepNodesIn (const std::string& folder)
{
    if (folder.empty() || folder.front() != '/')
        return Status::failure ("the node folder '" + folder + "' is not an absolute path");

    std::lock_guard<std::mutex> lock (mutex);

    if (folder == nodeFolder)
        return Status::success();

    // Must run before nodeFolder changes, because the old nodes are found through pathOf(), which
    // reads it.
    removeNodes();
    nodeFolder = folder;
    nodeFolderIsPrivate = false;

    for (auto& slot : slots)
        makeNode (*slot);

    return Status::success();
}

void SimBus::makeNode (const Slot& slot)
{
    if (nodeFolder.empty())
    {
        // The private folder is made when the first node needs one. If that fails, the folder
        // stays empty, the unit is still plugged in without a node, and the next new unit tries
        // again.
        nodeFolder = nodes::makePrivateFolder();

        if (nodeFolder.empty())
            return;

        nodeFolderIsPrivate = true;
    }

    nodes::make (pathOf (slot));
}

void SimBus::removeNodes()
{
    if (nodeFolder.empty())
        return;

    for (auto& slot : slots)
        nodes::remove (pathOf (*slot));

    // A folder given to keepNodesIn() belongs to the caller and is left in place; one made by
    // makeNode() goes too.
    if (nodeFolderIsPrivate)
        nodes::removeFolder (nodeFolder);

    // Cleared last, since the paths above are built from it. An empty folder also makes a second
    // call return at once.
    nodeFolder.clear();
    nodeFolderIsPrivate = false;
}

DeviceInfo SimBus::describe (const Slot& slot) const
{
    // Filled by position, so the order must match the members of DeviceInfo.
    return { pathOf (slot), slot.unit.getVendorId(), slot.unit.getProductId(),
             slot.unit.getSerialNumber(), unitManufacturerString, unitProductString };
}

UnitState SimBus::snapshot (const Slot& slot) const
{
    UnitState s;
    s.serialNumber = slot.unit.getSerialNumber();
    s.path = pathOf (slot);
    s.vendorId = slot.unit.getVendorId();
    s.productId = slot.unit.getProductId();
    s.plugged = slot.plugged;
    s.steps = slot.unit.getSteps();
    s.otherValues = slot.unit.getOtherValues();
    s.pendingWriteFailures = slot.unit.getPendingWriteFailures();
    s.pendingReadFailures = slot.unit.getPendingReadFailures();
    s.stateLatencyMs = slot.unit.getStateLatencyMs();
    s.scheduledReports = (int) slot.unit.getScheduledReportCount();
    s.droppedReports = slot.droppedReports;

    // Handles left over from before an unplug remain in the table until closed, but are not
    // counted as open.
    for (auto& [id, handle] : handles)
        if (handle.slot.get() == &slot && isLive (handle))
            ++s.openHandles;

    return s;
}

} // namespace kx7sim
