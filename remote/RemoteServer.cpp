/*
 * Lets paired browsers, over HTTP and WebSocket, and paired OSC surfaces, over UDP, play and watch
 * one session. Requests arrive on network threads, which check pairing and then hand work to the
 * message thread through later(); the panel, the browser map and the options are used there.
 * Changes travel the other way: a parameter callback sets a bit, and the async update turns the
 * bits into messages for browsers and surfaces. A timer sends status and sync text when they
 * differ from the last sent. The network and message threads share the pairing, the surface ports
 * under their lock, and the count of queued messages.
 */
#include "RemoteServer.h"

#include "JsonObject.h"

#include "KX7RemoteWeb.h"
#include "KX7Resources.h"

#include <iostream>

namespace remote
{
namespace
{
    // Pages may load and connect only to the server they came from. A browser also refuses inline
    // scripts and styles under this policy, so the web files must keep both in files of their own.
    constexpr const char* contentSecurityPolicy = "default-src 'self'; connect-src 'self'";

    WebServer::Response answer (int status, const juce::String& contentType, std::string body)
    {
        WebServer::Response response;
        response.status = status;
        response.contentType = contentType;
        response.body = std::move (body);
        return response;
    }

    // The true asks JUCE for the whole value on a single line.
    WebServer::Response json (const juce::var& value)
    {
        return answer (200, "application/json", juce::JSON::toString (value, true).toStdString());
    }

    // Doubles as the list of what may be served: file() answers 404 when this returns empty, so a
    // new kind of web file needs its ending here. The match is case-sensitive.
    juce::String contentTypeOf (const juce::String& fileName)
    {
        if (fileName.endsWith (".html"))
            return "text/html; charset=utf-8";
        if (fileName.endsWith (".js"))
            return "text/javascript; charset=utf-8";
        if (fileName.endsWith (".css"))
            return "text/css; charset=utf-8";
        if (fileName.endsWith (".svg"))
            return "image/svg+xml";
        return {};
    }

    /** A file compiled in, by its original name; empty for none. */
    template <typename Lookup>
    std::string findFile (const juce::String& name, int count, const char* const* resourceNames, Lookup originalName, const char* (*data) (const char*, int&) )
    {
        for (int i = 0; i < count; ++i)
        {
            if (name == originalName (resourceNames[i]))
            {
                // The string is built from the reported size, not up to a terminator, so zero
                // bytes inside a file survive. A compiled-in file of no length looks the same to
                // the caller as a missing one.
                int size = 0;

                if (const auto* bytes = data (resourceNames[i], size))
                    return std::string (bytes, (size_t) size);
            }
        }

        return {};
    }

    // The first pair with the name wins: "/pair/status?request=a%20b" gives "a b" for "request". A
    // target without "?", a missing name and a name without a value all give empty text.
    juce::String queryValue (const juce::String& target, const juce::String& name)
    {
        const auto query = target.fromFirstOccurrenceOf ("?", false, false);

        for (const auto& pair : juce::StringArray::fromTokens (query, "&", ""))
            if (pair.upToFirstOccurrenceOf ("=", false, false) == name)
                return juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false));

        return {};
    }

    // Plus signs become spaces before the percent codes are decoded, so that an encoded plus stays
    // one: "device=My+Mac%2B" gives "My Mac+".
    juce::String formValue (const juce::String& body, const juce::String& name)
    {
        for (const auto& pair : juce::StringArray::fromTokens (body, "&", ""))
            if (pair.upToFirstOccurrenceOf ("=", false, false) == name)
                return juce::URL::removeEscapeChars (pair.fromFirstOccurrenceOf ("=", false, false).replaceCharacter ('+', ' '));

        return {};
    }

    // These words are what the pairing page receives as "state", so its script depends on them.
    const char* stateText (Pairing::State state)
    {
        switch (state)
        {
            case Pairing::State::waiting:
                return "waiting";
            case Pairing::State::approved:
                return "approved";
            case Pairing::State::denied:
                return "denied";
            case Pairing::State::expired:
                break;
        }

        return "expired";
    }
} // namespace

RemoteServer::RemoteServer (kx7::UnitSession& unitSession, const PresetFolders& presetFolders, juce::PropertySet* settingsToUse, PairingAsker& pairingAsker)
    : session (unitSession),
      settings (settingsToUse),
      asker (pairingAsker),
      panel (unitSession, presetFolders),
      oscControl (unitSession),
      alive (std::make_shared<Alive> (Alive { this }))
{
    // The position in this list is the parameter's index in the processor, which is also the index
    // its callback reports and its bit in the change mask. Adding them in another order would send
    // the wrong ids.
    for (auto* parameter : session.getParameterTree().processor.getParameters())
    {
        parameters.add (parameter);
        parameter->addListener (this);
    }

    // The change mask has 64 bits, one per parameter; a parameter beyond that would go unreported.
    jassert (parameters.size() <= 64);

    // Without settings the server still works, but pairings last only as long as this object.
    if (settings != nullptr)
        pairing.restoreDevices (settings->getValue (devicesKey));
}

RemoteServer::~RemoteServer()
{
    // First of all, so that functions already queued by later() or held by the asker find no
    // server and do nothing. They test this on the message thread, so the server must be deleted
    // there too.
    alive->server = nullptr;

    // Listeners go before the pending update is cancelled; otherwise a late parameter change could
    // trigger another one.
    for (auto* parameter : parameters)
        parameter->removeListener (this);

    // Dropping open questions calls the asker, which must therefore still exist here.
    stopServers();
    cancelPendingUpdate();
    stopTimer();
    saveDevices();
}

// Holds each key this class reads or writes in the settings; a key added elsewhere in the class
// belongs here too.
const juce::StringArray& RemoteServer::settingsNames()
{
    static const juce::StringArray names { reachKey, httpPortKey, oscOnKey, oscPortKey, devicesKey };
    return names;
}

// These names are stored in the settings and accepted after "--remote=", so changing one makes
// values already stored unreadable.
juce::String RemoteServer::reachName (Reach reach)
{
    switch (reach)
    {
        case Reach::thisComputer:
            return "local";
        case Reach::studioNetwork:
            return "network";
        case Reach::off:
            break;
    }

    return "off";
}

// Searches with reachName() itself, so the two directions cannot disagree. An unknown name leaves
// the reach as it was, which optionsInSettings() relies on to keep its default.
bool RemoteServer::reachFromName (const juce::String& name, Reach& reach)
{
    for (const auto r : { Reach::off, Reach::thisComputer, Reach::studioNetwork })
    {
        if (name == reachName (r))
        {
            reach = r;
            return true;
        }
    }

    return false;
}

// Lays the arguments over the base in order, a later one overriding an earlier: "--remote-port=0
// --remote=local" ends with the server on at the base's port. A port alone does not turn the
// remote on if the base has it off. Arguments with other names are passed over without a problem.
std::optional<RemoteOptions> RemoteServer::optionsFromCommandLine (const juce::StringArray& arguments, RemoteOptions base, juce::StringArray& problems)
{
    bool given = false;

    const auto port = [&problems] (const juce::String& argument, const juce::String& text, int& result)
    {
        // The length is tested before the number is read, so that a long run of digits cannot
        // overflow an int. "65536" has five digits and fails the last test; "00080" passes as 80.
        if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 5 || text.getIntValue() > 65535)
        {
            problems.add (argument + ": a port is a whole number from 1 to 65535, or 0 for off");
            return false;
        }

        result = text.getIntValue();
        return true;
    };

    for (const auto& argument : arguments)
    {
        const auto value = argument.fromFirstOccurrenceOf ("=", false, false);

        if (argument.startsWith ("--remote="))
        {
            if (reachFromName (value, base.reach))
                given = true;
            else
                problems.add (argument + ": --remote is off, local or network");
        }
        else if (argument.startsWith ("--remote-port="))
        {
            int p = 0;

            if (port (argument, value, p))
            {
                given = true;

                // Port 0 switches off the whole remote, OSC included, since apply() starts OSC
                // only when the reach is not off. The base's port number stays.
                if (p == 0)
                    base.reach = Reach::off;
                else
                    base.httpPort = p;
            }
        }
        else if (argument.startsWith ("--osc-port="))
        {
            int p = 0;

            if (port (argument, value, p))
            {
                given = true;
                // Here 0 turns off OSC alone and keeps its port number for when it is turned on
                // again.
                base.oscOn = p != 0;

                if (p != 0)
                    base.oscPort = p;
            }
        }
    }

    // Nothing usable was given, so the caller can fall back on other options. A malformed argument
    // alone also ends here, with its problem reported.
    if (! given)
        return std::nullopt;

    return base;
}

// Takes the first IPv4 address that is not loopback. On a computer with several networks, that is
// whichever the system lists first; with none, the loopback address is returned.
juce::String RemoteServer::studioAddress()
{
    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        if (address != juce::IPAddress::local() && ! address.toString().startsWith ("127.") && ! address.isNull())
            return address.toString();

    return "127.0.0.1";
}

// Brings work from any thread to the message thread. The queued function holds the shared Alive
// and not the server itself, so it may outlast the server: the test and the call both happen on
// the message thread, where the server is also deleted.
void RemoteServer::later (std::function<void (RemoteServer&)> f)
{
    juce::MessageManager::callAsync ([a = alive, f = std::move (f)]
                                     {
                                         if (a->server != nullptr)
                                             f (*a->server); });
}

//==============================================================================
// Options

RemoteOptions RemoteServer::optionsInSettings() const
{
    RemoteOptions wanted;

    if (settings != nullptr)
    {
        // An unknown stored name leaves the default reach in place.
        reachFromName (settings->getValue (reachKey, "off"), wanted.reach);
        // Stored numbers outside the range are pulled to its nearest end: 0 becomes 1 and 70000
        // becomes 65535.
        wanted.httpPort = juce::jlimit (1, 65535, settings->getIntValue (httpPortKey, RemoteOptions::defaultHttpPort));
        wanted.oscOn = settings->getBoolValue (oscOnKey, true);
        wanted.oscPort = juce::jlimit (1, 65535, settings->getIntValue (oscPortKey, RemoteOptions::defaultOscPort));
    }

    return wanted;
}

// Nothing is written back, as the values have just been read from there.
void RemoteServer::startFromSettings()
{
    apply (optionsInSettings(), false);
}

// For options that hold for this run only; the stored ones stay as they are.
void RemoteServer::runWithoutKeeping (const RemoteOptions& wanted)
{
    apply (wanted, false);
}

void RemoteServer::setOptions (const RemoteOptions& wanted)
{
    apply (wanted, true);
}

void RemoteServer::apply (const RemoteOptions& wanted, bool keep)
{
    // Stored before the early return below, so that options already running through
    // runWithoutKeeping() are still kept when the user chooses them.
    if (keep && settings != nullptr)
    {
        settings->setValue (reachKey, reachName (wanted.reach));
        settings->setValue (httpPortKey, wanted.httpPort);
        settings->setValue (oscOnKey, wanted.oscOn);
        settings->setValue (oscPortKey, wanted.oscPort);
    }

    const auto running = web.getPort() != 0 || osc.getPort() != 0;

    // Applying the same options again would cut off connected browsers for nothing. After a
    // problem it goes on regardless, which gives a busy port another try.
    if (running && wanted == options && problem.isEmpty())
        return;

    stopServers();
    // Set before the servers start, because getUrl() and getOscAddress() read the reach from here.
    options = wanted;
    problem = {};

    if (options.reach != Reach::off)
    {
        listeningAddress = options.reach == Reach::thisComputer ? "127.0.0.1" : "0.0.0.0";
        juce::StringArray problems;

        // The two servers start independently: if one port is taken, the other server still runs
        // and the problem names just the failed one.
        if (const auto started = web.start (listeningAddress, options.httpPort); started.wasOk())
            std::cout << "remote: " << getUrl() << std::endl;
        else
            problems.add ("The web server cannot listen on port " + juce::String (options.httpPort) + ": " + started.getErrorMessage());

        if (options.oscOn)
        {
            if (const auto started = osc.start (listeningAddress, options.oscPort); started.wasOk())
                std::cout << "osc: " << getOscAddress() << std::endl;
            else
                problems.add ("OSC cannot listen on port " + juce::String (options.oscPort) + ": " + started.getErrorMessage());
        }

        problem = problems.joinIntoString ("\n");

        if (problem.isNotEmpty())
            std::cerr << problem << std::endl;
    }

    notifyRemoteControlsChanged();
}

// Stops both servers and forgets who was connected, but not who is paired. Messages still queued
// from browsers then find no entry in the map and are dropped by carryOut().
void RemoteServer::stopServers()
{
    web.stop();
    osc.stop();
    browsers.clear();

    {
        // The receiver's thread writes this map in isPairedSender().
        const std::lock_guard<std::mutex> l (surfacesLock);
        surfacePorts.clear();
    }

    // The questions still open go away with the servers.
    for (const auto& id : pairing.dropRequests())
        asker.stopAsking (id);

    // With no browsers and no open questions left, this stops the timer.
    updateTimer();
}

juce::String RemoteServer::getUrl() const
{
    if (web.getPort() == 0)
        return {};

    const auto host = options.reach == Reach::studioNetwork ? studioAddress() : juce::String ("127.0.0.1");
    return "http://" + host + ":" + juce::String (web.getPort()) + "/";
}

juce::String RemoteServer::getOscAddress() const
{
    if (osc.getPort() == 0)
        return {};

    const auto host = options.reach == Reach::studioNetwork ? studioAddress() : juce::String ("127.0.0.1");
    return "udp " + host + ":" + juce::String (osc.getPort());
}

std::vector<PairedDeviceView> RemoteServer::getPairedDevices() const
{
    std::vector<PairedDeviceView> views;

    for (const auto& device : pairing.getDevices())
    {
        PairedDeviceView view;
        view.id = device.id;
        view.name = device.name;
        view.kind = device.kind == Pairing::Kind::browser ? "browser" : "OSC surface";
        view.address = device.address;
        // A device not seen yet gets the default time, which the dialog describes as "never".
        view.lastSeen = device.lastSeenMs > 0 ? juce::Time (device.lastSeenMs) : juce::Time();
        views.push_back (view);
    }

    return views;
}

// Withdraws the pairing first, so that the device cannot reconnect while its open connections are
// being closed. A surface has no connection to close: its address is looked up again for each
// message in and out.
void RemoteServer::revoke (const juce::String& id)
{
    if (! pairing.revoke (id))
        return;

    // One device may have several pages open, so the search runs to the end; erase() gives the
    // next valid position.
    for (auto it = browsers.begin(); it != browsers.end();)
    {
        if (it->second == id)
        {
            web.close (it->first, revokedCloseCode);
            it = browsers.erase (it);
        }
        else
        {
            ++it;
        }
    }

    saveDevices();
    updateTimer();
    notifyRemoteControlsChanged();
}

void RemoteServer::saveDevices()
{
    if (settings != nullptr)
        settings->setValue (devicesKey, pairing.devicesToXml());
}

//==============================================================================
// Pairing

void RemoteServer::askUser (const Pairing::Request& request)
{
    // The answer may come long after the question, so the callback holds the request's id and the
    // shared Alive, not the request or the server.
    asker.askToPair (request, [a = alive, id = request.id] (bool approve)
                     {
                         if (a->server != nullptr)
                             a->server->answered (id, approve); });
    // An open question needs the timer running, or it would not expire while no browser is
    // connected.
    updateTimer();
}

// Only an approval that the pairing accepts adds a device, so a denial saves nothing and tells no
// listener.
void RemoteServer::answered (const juce::String& requestId, bool approve)
{
    if (pairing.answer (requestId, approve) && approve)
    {
        saveDevices();
        notifyRemoteControlsChanged();
    }
}

// Runs on the network thread and replies without waiting for the user: the browser gets the
// request's id, with which it polls pairStatus(), and the code. The question itself is put on the
// message thread.
WebServer::Response RemoteServer::pairRequest (const WebServer::Request& request)
{
    const auto request_ = pairing.askForBrowser (formValue (request.body, "device"), request.peerAddress);

    if (! request_.has_value())
        return answer (429, "text/plain; charset=utf-8", "One request from this address is waiting already: answer it on the computer, or wait a minute.\n");

    later ([r = *request_] (RemoteServer& server)
           { server.askUser (r); });

    return json (jsonObject ({ { "request", request_->id }, { "code", request_->code } }));
}

// The browser asks this repeatedly until the state is no longer "waiting". On approval the token
// travels in the cookie header and not in the JSON, and later requests are recognised by that
// cookie.
WebServer::Response RemoteServer::pairStatus (const WebServer::Request& request)
{
    const auto polled = pairing.poll (queryValue (request.target, "request"), request.peerAddress);
    auto response = json (jsonObject ({ { "state", stateText (polled.state) } }));

    if (polled.state == Pairing::State::approved)
    {
        response.headers.push_back ({ "Set-Cookie", Pairing::cookieFor (polled.token) });
        later ([] (RemoteServer& server)
               { server.notifyRemoteControlsChanged(); });
    }

    return response;
}

// Decides who counts as paired for both the main page and the WebSocket; empty means not paired.
juce::String RemoteServer::deviceOf (const WebServer::Request& request)
{
    const auto token = Pairing::tokenInCookie (request.cookie);
    return token.isEmpty() ? juce::String() : pairing.browserWithToken (token, request.peerAddress);
}

//==============================================================================
// HTTP (the network thread)

WebServer::Response RemoteServer::file (const juce::String& path)
{
    std::string body;
    auto name = path.fromFirstOccurrenceOf ("/", false, false);

    // Pictures come from a second set of compiled-in files, and only plain .svg names are looked
    // up there: "pictures/a/b.svg" finds nothing. Neither branch reads the disk.
    if (name.startsWith ("pictures/"))
    {
        name = name.fromFirstOccurrenceOf ("pictures/", false, false);

        if (name.endsWith (".svg") && ! name.containsAnyOf ("/\\"))
            body = findFile (name, kx7resources::namedResourceListSize, kx7resources::namedResourceList, kx7resources::getNamedResourceOriginalFilename, kx7resources::getNamedResource);
    }
    else if (name != "PROTOCOL.md")
    {
        body = findFile (name, kx7remoteweb::namedResourceListSize, kx7remoteweb::namedResourceList, kx7remoteweb::getNamedResourceOriginalFilename, kx7remoteweb::getNamedResource);
    }

    // A compiled-in file whose ending has no content type is answered as if it did not exist.
    if (body.empty() || contentTypeOf (name).isEmpty())
        return answer (404, "text/plain; charset=utf-8", "Not found.\n");

    return answer (200, contentTypeOf (name), std::move (body));
}

WebServer::Response RemoteServer::respond (const WebServer::Request& request)
{
    const auto path = request.target.upToFirstOccurrenceOf ("?", false, false);
    WebServer::Response response;

    // The order matters: POST is accepted for "/pair" alone, and every other method but GET stops
    // at the next test.
    if (request.method == "POST" && path == "/pair")
        response = pairRequest (request);
    else if (request.method != "GET")
        response = answer (405, "text/plain; charset=utf-8", "Not allowed.\n");
    else if (path == "/pair/status")
        response = pairStatus (request);
    else if (path == "/" || path == "/index.html")
    {
        // Only the main page asks for a pairing. The other files are served to anyone, because the
        // pairing page and what it loads must work beforehand.
        if (deviceOf (request).isEmpty())
        {
            response = answer (303, "text/plain; charset=utf-8", "Pair this browser first.\n");
            response.headers.push_back ({ "Location", "/pair.html" });
        }
        else
        {
            response = file ("/index.html");
        }
    }
    else
        response = file (path);

    // Added after the branches, so that errors and redirects carry these headers too. With
    // no-store, a browser does not keep the redirect to the pairing page and follow it again once
    // paired.
    response.headers.push_back ({ "Content-Security-Policy", contentSecurityPolicy });
    response.headers.push_back ({ "Cache-Control", "no-store" });
    response.headers.push_back ({ "X-Content-Type-Options", "nosniff" });
    response.headers.push_back ({ "X-Frame-Options", "DENY" });
    response.headers.push_back ({ "Referrer-Policy", "no-referrer" });
    return response;
}

//==============================================================================
// WebSocket (the network thread, then the message thread)

bool RemoteServer::acceptClient (const WebServer::Request& request, WebServer::ClientId id)
{
    // The cookie is checked before the connection is accepted; greet() then does the rest on the
    // message thread, where the panel may be used.
    const auto device = deviceOf (request);

    if (device.isEmpty())
        return false;

    later ([id, device] (RemoteServer& server)
           { server.greet (id, device); });
    return true;
}

void RemoteServer::greet (WebServer::ClientId id, const juce::String& deviceId)
{
    // Revoked on its way here.
    const auto devices = pairing.getDevices();

    if (std::none_of (devices.begin(), devices.end(), [&] (const Pairing::Device& d)
                      { return d.id == deviceId; }))
    {
        web.close (id, revokedCloseCode);
        return;
    }

    // The greeting is sent before the browser joins the map, so no change broadcast by
    // sendToBrowsers() can reach it first.
    web.send (id, {}, panel.hello());
    browsers[id] = deviceId;
    lastStatus = panel.status();
    lastSync = panel.sync();
    updateTimer();
    notifyRemoteControlsChanged();
}

void RemoteServer::clientMessage (WebServer::ClientId id, const juce::String& text)
{
    // Limits how much can pile up for the message thread, browsers and surfaces counted together.
    // Adding before testing means two threads cannot both take the last place; a message over the
    // limit is dropped without an answer.
    if (++messagesOnTheirWay > maxMessagesOnTheirWay)
    {
        --messagesOnTheirWay;
        return;
    }

    later ([id, text] (RemoteServer& server)
           {
               --server.messagesOnTheirWay;
               server.carryOut (id, text); });
}

void RemoteServer::carryOut (WebServer::ClientId id, const juce::String& text)
{
    // The browser may have closed or been revoked while its message was queued.
    if (browsers.count (id) == 0)
        return;

    const auto outcome = panel.apply (text);

    // Goes to the sender alone. A single changed value is sent under its own id, as
    // handleAsyncUpdate() does; several go together under "mode".
    if (! outcome.answer.isEmpty())
        web.send (id, outcome.answer.size() == 1 ? outcome.answer[0] : juce::String ("mode"), panel.values (outcome.answer));

    if (outcome.presetsToTell)
        sendToBrowsers ("presets", panel.presetList());

    if (outcome.syncToTell)
    {
        // Remembered here so that the timer does not send the same text again.
        lastSync = panel.sync();
        sendToBrowsers ("sync", lastSync);
    }
}

void RemoteServer::clientClosed (WebServer::ClientId id)
{
    later ([id] (RemoteServer& server)
           {
               // After a revoke the entry is already gone, and erasing a missing one does nothing.
               server.browsers.erase (id);
               server.updateTimer(); });
}

void RemoteServer::sendToBrowsers (const juce::String& key, const juce::String& text)
{
    for (const auto& [id, device] : browsers)
        web.send (id, key, text);
}

//==============================================================================
// OSC (the receiver's thread, then the message thread)

bool RemoteServer::isPairedSender (const juce::String& address, int port)
{
    // Notes the port each accepted message came from, since replies and later changes go there.
    // There is one port per address: the latest sender's replaces the one before.
    if (pairing.surfaceAt (address).isNotEmpty())
    {
        const std::lock_guard<std::mutex> l (surfacesLock);
        surfacePorts[address] = port;
        return true;
    }

    // An unknown sender's message is not kept for after the pairing. It only raises a question,
    // and only when the pairing returns a new request.
    if (auto request = pairing.askForSurface (address))
        later ([r = *request] (RemoteServer& server)
               { server.askUser (r); });

    return false;
}

void RemoteServer::oscMessageReceived (const juce::String& address, int port, const juce::OSCMessage& message)
{
    if (++messagesOnTheirWay > maxMessagesOnTheirWay)
    {
        --messagesOnTheirWay;
        return;
    }

    later ([address, port, message] (RemoteServer& server)
           {
               --server.messagesOnTheirWay;
               server.carryOutOsc (address, port, message); });
}

void RemoteServer::carryOutOsc (const juce::String& address, int port, const juce::OSCMessage& message)
{
    // Revoked on its way here.
    if (pairing.surfaceAt (address).isEmpty())
        return;

    auto replies = oscControl.apply (message);

    // A fader set to the step its parameter holds changes nothing, so nothing else would tell
    // the surface the snapped value it should show.
    auto id = message.getAddressPattern().toString().fromFirstOccurrenceOf (OscControl::prefix, false, false);

    // Both forms of address name the same parameter: with "norm/" or without it, the bare id
    // remains.
    if (id.startsWith ("norm/"))
        id = id.fromFirstOccurrenceOf ("norm/", false, false);

    if (kx7::findParameter (id) != nullptr)
        for (auto& reply : oscControl.changes ({ id }))
            replies.push_back (std::move (reply));

    // Replies go to the port this message came from, even if the surface has since used another.
    for (const auto& reply : replies)
        osc.send (address, port, reply);
}

void RemoteServer::sendToSurfaces (const std::vector<juce::OSCMessage>& messages)
{
    if (messages.empty())
        return;

    std::map<juce::String, int> ports;

    {
        const std::lock_guard<std::mutex> l (surfacesLock);
        // Copied so that the lock is not held while sending, which would make the receiver's
        // thread wait.
        ports = surfacePorts;
    }

    for (const auto& [address, port] : ports)
    {
        // Revoking leaves the port in the map, so the pairing is asked again before anything is
        // sent.
        if (pairing.surfaceAt (address).isEmpty())
            continue;

        for (const auto& message : messages)
            osc.send (address, port, message);
    }
}

//==============================================================================
// Changes, from wherever they come

void RemoteServer::parameterValueChanged (int parameterIndex, float)
{
    // Shifting a 64-bit number by 64 or more is undefined, as is a negative shift.
    if (parameterIndex < 0 || parameterIndex >= 64)
        return;

    // May run on the audio thread, so it takes no lock and builds no text: index 3 just sets the
    // bit of value 8. Repeated changes before the update merge into one bit.
    changed.fetch_or (juce::uint64 (1) << parameterIndex);
    triggerAsyncUpdate();
}

void RemoteServer::handleAsyncUpdate()
{
    // Reads and clears in one step. A change arriving after it sets its bit anew and triggers
    // another update, so none is lost between reading and clearing.
    const auto bits = changed.exchange (0);
    juce::StringArray ids;

    for (int i = 0; i < parameters.size(); ++i)
        if ((bits >> i) & 1u)
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]))
                ids.add (withId->paramID);

    if (ids.isEmpty())
        return;

    // Values are read now and not when the bit was set, so a fast sweep sends its latest value and
    // not every step.
    if (! browsers.empty())
        for (const auto& id : ids)
            sendToBrowsers (id, panel.values ({ id }));

    sendToSurfaces (oscControl.changes (ids));
}

void RemoteServer::updateTimer()
{
    // Awake only while someone is served or asked: idle, the remote costs nothing.
    const auto needed = ! browsers.empty() || pairing.hasWaitingRequests();

    // Starting a running timer would begin its 250 ms again, and frequent calls could then keep it
    // from firing. Surfaces do not need it, as they are sent parameter changes directly.
    if (needed && ! isTimerRunning())
        startTimer (250);
    else if (! needed)
        stopTimer();
}

void RemoteServer::timerCallback()
{
    // Takes away the user's question once its request has run out.
    for (const auto& id : pairing.expireRequests())
        asker.stopAsking (id);

    if (! browsers.empty())
    {
        // The texts are compared, so browsers hear only of differences, at most four times a
        // second.
        if (const auto status = panel.status(); status != lastStatus)
        {
            lastStatus = status;
            sendToBrowsers ("status", status);
        }

        if (const auto sync = panel.sync(); sync != lastSync)
        {
            lastSync = sync;
            sendToBrowsers ("sync", sync);
        }
    }

    // Once the last request has expired and no browser is left, the timer stops itself here.
    updateTimer();
}
} // namespace remote
