#include "UnitChoice.h"

void UnitChoice::takeDeviceList (const std::vector<DeviceEntry>& entries)
{
    const std::lock_guard<std::mutex> sl (deviceListLock);
    deviceList = entries;
}

std::vector<DeviceEntry> UnitChoice::getDeviceList() const
{
    const std::lock_guard<std::mutex> sl (deviceListLock);
    return deviceList;
}

UnitChoice::CommandPtr UnitChoice::choose (bool opening, const juce::String& serial, bool byUser, const juce::uint32* expected, void (*onDropped) (int, int))
{
    auto command = std::make_shared<Command>();
    command->type = opening ? Command::Type::open : Command::Type::close;
    command->byUser = byUser;
    command->serial = serial;

    if (opening)
    {
        // Every entry with that serial number would be opened in turn, so the last one stays open.
        {
            const std::lock_guard<std::mutex> sl (deviceListLock);

            for (const auto& entry : deviceList)
                if (entry.serialNumber == serial)
                    command->path = entry.path;
        }

        // A unit the user chooses while it is not attached is chosen all the same: the unit
        // open now is closed, and the detection thread opens the chosen one when it comes.
        if (command->path.isEmpty())
        {
            if (! byUser)
                return nullptr;

            command->type = Command::Type::close;
            opening = false;
        }
    }

    const std::lock_guard<std::mutex> sl (choiceLock);

    if (expected != nullptr && *expected != selection.load())
        return nullptr;

    // The program's opens and closes follow the unit the user chose as it comes and goes.
    if (! byUser && opening && serial != pacedQueue.getUnit())
        return nullptr;

    if (opening)
        ++opensPending;

    // The choice counts before what was queued for the unit chosen before goes: the control
    // thread, seeing it waiting, takes nothing more from the queue until it is carried out.
    command->selection = ++selection;

    if (byUser)
        pacedQueue.startOver (serial, onDropped);

    return command;
}

void UnitChoice::post (const CommandPtr& command)
{
    const std::lock_guard<std::mutex> sl (commandLock);
    commands.push_back (command);
}

void UnitChoice::runCommands (const std::function<void (Command&)>& execute)
{
    const std::lock_guard<std::mutex> rl (runLock);

    std::vector<CommandPtr> pending;
    {
        const std::lock_guard<std::mutex> sl (commandLock);
        pending.swap (commands);
    }

    for (auto& command : pending)
    {
        // Overtaken by a newer choice, which is carried out after it.
        if (command->selection != selection.load())
        {
            drop (*command);
            continue;
        }

        execute (*command);
        command->done.signal();
    }
}

void UnitChoice::drop (Command& command)
{
    if (command.type == Command::Type::open)
        openEnded();

    command.done.signal();
}

void UnitChoice::abandonCommands()
{
    std::vector<CommandPtr> pending;
    {
        const std::lock_guard<std::mutex> sl (commandLock);
        pending.swap (commands);
    }

    for (auto& command : pending)
        drop (*command);
}
