/*
 * Turns requests for access into paired devices, then recognises those devices when they return.
 * Both askFor methods file an entry in waiting through ask; answer makes it a Device or a denial.
 * A surface's entry goes at once, a browser's stays until poll collects the outcome. One
 * non-recursive mutex guards the maps, the device list and the generation counter, so a method
 * holding it must not call another that locks, and the clock must not call back in. expireRequests
 * needs calling regularly, because an overdue entry keeps its place until something removes it.
 */
#include "Pairing.h"

#include "SecureRandom.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>

namespace remote
{
namespace
{
    // These words are the saved format: restoreDevices compares against "osc" and reads anything
    // else as a browser, so changing that word would make saved surfaces fail the token hash check
    // and be dropped.
    const char* kindName (Pairing::Kind kind)
    {
        return kind == Pairing::Kind::browser ? "browser" : "osc";
    }

    juce::String cleanName (const juce::String& name)
    {
        juce::String clean;

        // Drops the C0 and C1 control ranges, DEL and the Unicode line and paragraph separators,
        // so a name stays on one line wherever it is shown.
        for (auto c : name)
            if (c >= 0x20 && c != 0x7f && ! (c >= 0x80 && c < 0xa0) && c != 0x2028 && c != 0x2029)
                clean += juce::String::charToString (c);

        // Trimmed again after the cut, which can land just behind a space: 47 letters, a space and
        // more text come out as the 47 letters.
        return clean.trim().substring (0, Pairing::maxNameCharacters).trim();
    }

    // Upper-case digits fail, which suits the lower-case output of secureRandomHex and hashOf.
    bool isHex (const juce::String& text, int length)
    {
        return text.length() == length && text.containsOnly ("0123456789abcdef");
    }
} // namespace

Pairing::Pairing (Clock clockToUse)
    : clock (std::move (clockToUse))
{
}

juce::int64 Pairing::now() const
{
    return clock ? clock() : juce::Time::currentTimeMillis();
}

std::optional<Pairing::Request> Pairing::askForBrowser (const juce::String& name, const juce::String& address)
{
    auto clean = cleanName (name);
    return ask (Kind::browser, clean.isEmpty() ? juce::String ("Browser") : clean, address);
}

// The lock is held in an inner scope because ask takes the same mutex. A quiet period that has run
// out is erased here, so the surface can ask again without waiting for expireRequests.
std::optional<Pairing::Request> Pairing::askForSurface (const juce::String& address)
{
    {
        const std::lock_guard<std::mutex> l (lock);
        const auto denied = deniedSurfaces.find (address);

        if (denied != deniedSurfaces.end())
        {
            if (now() < denied->second)
                return std::nullopt;

            deniedSurfaces.erase (denied);
        }
    }

    return ask (Kind::oscSurface, "OSC surface at " + address, address);
}

std::optional<Pairing::Request> Pairing::ask (Kind kind, const juce::String& name, const juce::String& address)
{
    const std::lock_guard<std::mutex> l (lock);
    int waitingNow = 0;

    for (const auto& [id, entry] : waiting)
    {
        // Answered entries still held for a browser's poll take up none of the waiting places and
        // do not stop their address from asking again.
        if (entry.state != State::waiting)
            continue;

        if (entry.request.address == address)
            return std::nullopt;

        ++waitingNow;
    }

    if (waitingNow >= maxWaitingRequests)
        return std::nullopt;

    Waiting entry;
    // The id is what poll and answer look up, 32 hex digits from 16 random bytes. The code is only
    // for people to compare, padded so that 42 reads "000042".
    entry.request.id = secureRandomHex (16);
    entry.request.code = juce::String (secureRandomBelow (1000000)).paddedLeft ('0', 6);
    entry.request.name = name;
    entry.request.kind = kind;
    entry.request.address = address;
    entry.expiresMs = now() + requestLifetimeMs;
    waiting[entry.request.id] = entry;
    return entry.request;
}

bool Pairing::answer (const juce::String& requestId, bool approve)
{
    const std::lock_guard<std::mutex> l (lock);
    const auto found = waiting.find (requestId);

    // The expiry is tested here as well, so an answer given at or after expiresMs fails even if
    // expireRequests has not run yet.
    if (found == waiting.end() || found->second.state != State::waiting || now() >= found->second.expiresMs)
        return false;

    auto& entry = found->second;
    const auto& request = entry.request;

    if (! approve)
    {
        entry.state = State::denied;

        // A denied browser keeps its entry so that its next poll can report the denial. A surface
        // never polls, so its denial moves to deniedSurfaces; request refers into the entry, so
        // its address must be used before the erase.
        if (request.kind == Kind::oscSurface)
        {
            deniedSurfaces[request.address] = now() + deniedSurfaceQuietMs;
            waiting.erase (found);
        }

        return true;
    }

    // The oldest device makes room for a new one; the user asked for this one just now.
    if ((int) devices.size() >= maxDevices)
        devices.erase (std::min_element (devices.begin(), devices.end(), [] (const Device& a, const Device& b)
                                         { return a.lastSeenMs < b.lastSeenMs; }));

    Device device;
    device.id = secureRandomHex (8);
    device.name = request.name;
    device.kind = request.kind;
    device.address = request.address;
    device.lastSeenMs = now();

    if (request.kind == Kind::browser)
    {
        // The plain token lives only in the waiting entry until poll hands it over; the device
        // gets just its hash. If the entry expires first, the token cannot be recovered and the
        // browser has to pair again.
        entry.token = secureRandomHex (tokenBytes);
        device.tokenHash = hashOf (entry.token);
        entry.state = State::approved;
        entry.expiresMs = now() + requestLifetimeMs; // time for the browser's next poll
    }
    else
    {
        // One entry per surface address.
        devices.erase (std::remove_if (devices.begin(), devices.end(), [&] (const Device& d)
                                       { return d.kind == Kind::oscSurface && d.address == request.address; }),
                       devices.end());
        // Erased last, since request, read by the lambda above, refers into this entry.
        waiting.erase (found);
    }

    devices.push_back (device);
    ++generation;
    return true;
}

Pairing::Poll Pairing::poll (const juce::String& requestId, const juce::String& address)
{
    const std::lock_guard<std::mutex> l (lock);
    const auto found = waiting.find (requestId);

    // Another address polling a request learns nothing of it.
    if (found == waiting.end() || found->second.request.address != address || found->second.request.kind != Kind::browser)
        return {};

    auto& entry = found->second;

    // Looked at before the expiry, so an approval can be collected for as long as its entry
    // exists. The token is copied into the result before the erase destroys it.
    if (entry.state == State::approved)
    {
        Poll result { State::approved, entry.token };
        waiting.erase (found);
        return result;
    }

    if (now() >= entry.expiresMs)
    {
        waiting.erase (found);
        return {};
    }

    // A denial is told once, then forgotten.
    const auto state = entry.state;

    if (state == State::denied)
        waiting.erase (found);

    return { state, {} };
}

juce::StringArray Pairing::expireRequests()
{
    const std::lock_guard<std::mutex> l (lock);
    juce::StringArray expired;
    const auto t = now();

    for (auto it = waiting.begin(); it != waiting.end();)
    {
        // A request answered but never polled goes too; its device, if approved, stays.
        if (t >= it->second.expiresMs)
        {
            // Only unanswered requests are reported, as the answered ones have no question left to
            // close.
            if (it->second.state == State::waiting)
                expired.add (it->first);

            it = waiting.erase (it);
        }
        else
        {
            ++it;
        }
    }

    for (auto it = deniedSurfaces.begin(); it != deniedSurfaces.end();)
        it = t >= it->second ? deniedSurfaces.erase (it) : std::next (it);

    return expired;
}

bool Pairing::hasWaitingRequests() const
{
    const std::lock_guard<std::mutex> l (lock);
    return std::any_of (waiting.begin(), waiting.end(), [] (const auto& entry)
                        { return entry.second.state == State::waiting; });
}

juce::StringArray Pairing::dropRequests()
{
    const std::lock_guard<std::mutex> l (lock);
    juce::StringArray dropped;

    for (const auto& [id, entry] : waiting)
        if (entry.state == State::waiting)
            dropped.add (id);

    // Approved tokens not yet collected go too, though their devices stay paired. The quiet
    // periods in deniedSurfaces are kept.
    waiting.clear();
    return dropped;
}

juce::String Pairing::browserWithToken (const juce::String& token, const juce::String& address)
{
    if (! isHex (token, tokenBytes * 2))
        return {};

    // Hashed before locking, so the other threads are not held up by the SHA-256 work.
    const auto hash = hashOf (token);
    const std::lock_guard<std::mutex> l (lock);

    for (auto& device : devices)
    {
        if (device.kind == Kind::browser && device.tokenHash == hash)
        {
            device.address = address;
            // Last-seen times decide which device answer removes when the list is full. The
            // generation stays as it is, so ordinary traffic does not look like a change to save.
            device.lastSeenMs = now();
            return device.id;
        }
    }

    return {};
}

juce::String Pairing::surfaceAt (const juce::String& address)
{
    const std::lock_guard<std::mutex> l (lock);

    for (auto& device : devices)
    {
        if (device.kind == Kind::oscSurface && device.address == address)
        {
            device.lastSeenMs = now();
            return device.id;
        }
    }

    return {};
}

bool Pairing::revoke (const juce::String& deviceId)
{
    const std::lock_guard<std::mutex> l (lock);
    const auto before = devices.size();
    devices.erase (std::remove_if (devices.begin(), devices.end(), [&] (const Device& d)
                                   { return d.id == deviceId; }),
                   devices.end());

    if (devices.size() == before)
        return false;

    ++generation;
    return true;
}

std::vector<Pairing::Device> Pairing::getDevices() const
{
    const std::lock_guard<std::mutex> l (lock);
    return devices;
}

juce::uint32 Pairing::getDevicesGeneration() const
{
    const std::lock_guard<std::mutex> l (lock);
    return generation;
}

juce::String Pairing::devicesToXml() const
{
    juce::XmlElement root ("PairedDevices");

    // getDevices locks and returns a copy, so the XML is built without the mutex; taking it here
    // as well would deadlock.
    for (const auto& device : getDevices())
    {
        auto* e = root.createNewChildElement ("Device");
        e->setAttribute ("id", device.id);
        e->setAttribute ("name", device.name);
        e->setAttribute ("kind", kindName (device.kind));
        e->setAttribute ("address", device.address);

        if (device.kind == Kind::browser)
            e->setAttribute ("tokenHash", device.tokenHash);

        // Written as text because a millisecond time does not fit in an int attribute;
        // getLargeIntValue reads it back whole.
        e->setAttribute ("lastSeen", juce::String (device.lastSeenMs));
    }

    return root.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

// Replaces the whole list, so text that does not parse, or has another root tag, leaves no
// devices. Parsing fills a local list first and the lock is taken just for the swap.
void Pairing::restoreDevices (const juce::String& xml)
{
    std::vector<Device> restored;

    if (const auto root = juce::parseXMLIfTagMatches (xml, "PairedDevices"))
    {
        for (const auto* e : root->getChildWithTagNameIterator ("Device"))
        {
            Device device;
            device.id = e->getStringAttribute ("id");
            device.name = cleanName (e->getStringAttribute ("name"));
            device.kind = e->getStringAttribute ("kind") == "osc" ? Kind::oscSurface : Kind::browser;
            device.address = e->getStringAttribute ("address").substring (0, 64);
            device.tokenHash = e->getStringAttribute ("tokenHash");
            device.lastSeenMs = e->getStringAttribute ("lastSeen").getLargeIntValue();

            // The lengths follow from the byte counts: an 8-byte id is 16 hex digits and a SHA-256
            // hash is 64. A surface needs an address instead, being matched by nothing else.
            const auto wellFormed = isHex (device.id, 16) && device.name.isNotEmpty()
                                    && (device.kind == Kind::oscSurface ? device.address.isNotEmpty() : isHex (device.tokenHash, 64));

            if (wellFormed && (int) restored.size() < maxDevices)
                restored.push_back (device);
        }
    }

    const std::lock_guard<std::mutex> l (lock);
    devices = std::move (restored);
    ++generation;
}

// The first pair with the right name wins, and quotes around its value are removed: "a=1;
// kx7session=ab" gives "ab".
juce::String Pairing::tokenInCookie (const juce::String& cookieHeader)
{
    for (const auto& pair : juce::StringArray::fromTokens (cookieHeader, ";", ""))
    {
        const auto trimmed = pair.trim();

        if (trimmed.upToFirstOccurrenceOf ("=", false, false).trim() == cookieName)
            return trimmed.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
    }

    return {};
}

juce::String Pairing::cookieFor (const juce::String& token)
{
    // Max-Age is in seconds: 365 * 24 * 3600 = 31536000.
    return juce::String (cookieName) + "=" + token + "; Path=/; Max-Age=31536000; HttpOnly; SameSite=Strict";
}

juce::String secureRandomHex (int bytes)
{
    juce::HeapBlock<unsigned char> data ((size_t) bytes);
    fillSecureRandom (data.get(), (size_t) bytes);
    return juce::String::toHexString (data.get(), bytes, 0);
}

// The bound must not be 0, as it is a divisor. For 1000000 the limit is 4294000000, exactly 4294
// full runs of the range; larger values are drawn again, since they would favour the low results.
juce::uint32 secureRandomBelow (juce::uint32 bound)
{
    // Rejection keeps every value equally likely.
    const auto limit = 0xffffffffu - (0xffffffffu % bound);

    for (;;)
    {
        juce::uint32 value = 0;
        fillSecureRandom (&value, sizeof (value));

        if (value < limit)
            return value % bound;
    }
}

// Stored hashes are compared with this output, so changing the text encoding or the hash would
// unpair every saved browser.
juce::String Pairing::hashOf (const juce::String& token)
{
    return juce::SHA256 (token.toUTF8()).toHexString();
}
} // namespace remote
