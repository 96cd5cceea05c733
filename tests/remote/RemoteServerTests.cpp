/*
 * Drives a RemoteServer over HTTP, WebSocket and OSC on the loopback address, with a simulated
 * unit behind the session. A pairing request leads to a question for ScriptedAsker, which the test
 * answers; the cookie that comes back then opens pages and sockets. What a request does to the
 * asker, the session or the unit is not there as soon as the request returns, so the tests wait
 * for it with pumpUntil or a socket's waitFor before they look.
 */
#include "OscBytes.h"
#include "PlainWebClient.h"

#include "device/DeviceFixture.h"
#include "remote/RemoteServer.h"
#include "support/PresetText.h"

#include "model/DeviceIndexMap.h"

namespace
{
/** The desktop's question, answered by the test. */
struct ScriptedAsker final : remote::PairingAsker
{
    // One question and the callback that settles it: a test calls answer with true to approve or
    // false to deny.
    struct Asked
    {
        remote::Pairing::Request request;
        std::function<void (bool)> answer;
    };

    void askToPair (const remote::Pairing::Request& request, std::function<void (bool)> answer) override
    {
        asked.push_back ({ request, std::move (answer) });
    }

    void stopAsking (const juce::String& requestId) override { stopped.add (requestId); }

    std::vector<Asked> asked;
    juce::StringArray stopped;
};

/** The remote on 127.0.0.1 over a session on an open simulated unit, with a preset in its
    folder and settings of its own. */
struct RemoteServerTest : DeviceFixture
{
    ScratchFolder presetFolder { "kx7-remote-server-presets" };
    juce::PropertySet settings;
    ScriptedAsker asker;
    // Declared after the settings and the asker it is given, so that it goes before them even
    // without TearDown.
    std::unique_ptr<remote::RemoteServer> server;
    int port = 0;

    // The base fixture comes first because the server is built over its session. The unit is
    // chosen and opened before the server starts, so the first hello already has a unit to tell
    // of.
    void SetUp() override
    {
        DeviceFixture::SetUp();
        ASSERT_TRUE (presetFolder.folder.getChildFile ("Secret Vocal.preset").replaceWithText (presetText (-4.0f)));
        session().restoreChosenUnit ("A1B2");
        openUnit();

        server = std::make_unique<remote::RemoteServer> (session(), PresetFolders { presetFolder.folder, presetFolder.folder }, &settings, asker);
        remote::RemoteOptions options;
        options.reach = remote::Reach::thisComputer;
        options.httpPort = 0; // any free port
        options.oscOn = true;
        options.oscPort = 0;
        // The ports asked for are 0, so the ones really in use are read back afterwards; a result
        // of 0 would mean that nothing listens.
        server->runWithoutKeeping (options);
        port = server->getHttpPort();
        ASSERT_GT (port, 0);
        ASSERT_GT (server->getOscPort(), 0);
    }

    void TearDown() override
    {
        // The server works on the session, so it has to be gone before the base fixture takes that
        // down.
        server = nullptr;
        DeviceFixture::TearDown();
    }

    /** A browser pairs and is approved: its Cookie header. */
    juce::String pairBrowser (const juce::String& name = "Tablet")
    {
        const auto asked = plainweb::request (port, "POST", "/pair", "device=" + name);
        const auto answer = juce::JSON::parse (juce::String (asked.body));
        // Counted after the POST but before pumping, so that only a question that comes in during
        // the wait ends it; questions from earlier pairings are already in the count.
        const auto before = asker.asked.size();

        if (asked.status != 200 || ! pumpUntil ([&]
                                                { return asker.asked.size() > before; }))
            return {};

        asker.asked.back().answer (true);
        // Polled once, with no pumping after the answer: approval has to be in force as soon as
        // the callback returns.
        const auto approved = plainweb::request (port, "GET", "/pair/status?request=" + answer["request"].toString());
        // Keeps the name=value part and drops the attributes after the first semicolon. Without
        // the header the result is empty, which callers have to check for.
        return approved.header ("set-cookie").upToFirstOccurrenceOf (";", false, false);
    }

    /** A paired browser's open WebSocket, past its hello. */
    std::unique_ptr<plainweb::WebSocket> openPanel (const juce::String& cookie)
    {
        // Waiting for the first message puts the hello at the front of messages. A refused
        // handshake or a hello that does not come gives null.
        auto socket = std::make_unique<plainweb::WebSocket>();

        if (! socket->open (port, cookie) || ! socket->waitFor ([&]
                                                                { return ! socket->messages.empty(); }))
            return {};

        return socket;
    }

    // True if any values message kept so far carries this value for the id. Old messages count
    // too, so a test that expects a repeated value has to clear messages first.
    static bool hasValues (const plainweb::WebSocket& socket, const juce::String& id, double value)
    {
        // hasProperty comes first because a missing id would read as 0 and so match a search for
        // 0.
        for (const auto& message : socket.ofType ("values"))
            if (message["values"].hasProperty (id) && std::abs ((double) message["values"][id.toRawUTF8()]["value"] - value) < 1.0e-3)
                return true;

        return false;
    }

    float value (const juce::String& id) { return tree().getRawParameterValue (id)->load(); }
};

// Nothing that says what the unit holds, which unit it is or which presets there are reaches a
// device before the user approves it: it gets the pairing page and its pictures, and no more.
TEST_F (RemoteServerTest, AnUnpairedBrowserGetsOnlyThePairingPage)
{
    // A page that needs pairing redirects with 303, while a path outside what is served gives 404,
    // also when it climbs out of a folder with two dots. A pairing status for an unknown request
    // is still 200; its body says expired.
    const struct
    {
        const char* target;
        int status;
    } cases[] = {
        { "/", 303 },
        { "/index.html", 303 },
        { "/pair.html", 200 },
        { "/pair.js", 200 },
        { "/panel.js", 200 },
        { "/panel.css", 200 },
        { "/icon.svg", 200 },
        { "/pictures/title.svg", 200 },
        { "/pictures/../index.html", 404 },
        { "/PROTOCOL.md", 404 },
        { "/pair/status?request=0123456789abcdef0123456789abcdef", 200 },
        { "/nothing", 404 },
    };

    for (const auto& c : cases)
    {
        const auto reply = plainweb::request (port, "GET", c.target);
        EXPECT_EQ (reply.status, c.status) << c.target;
        EXPECT_EQ (reply.header ("content-security-policy"), "default-src 'self'; connect-src 'self'") << c.target;
        EXPECT_EQ (reply.body.find ("A1B2"), std::string::npos) << c.target;
        EXPECT_EQ (reply.body.find ("Secret Vocal"), std::string::npos) << c.target;
        // Looks for the id as a JSON key, with the closing quote and colon, so that a script that
        // merely names the parameter does not count.
        EXPECT_EQ (reply.body.find ("gain_lo_left\":"), std::string::npos) << c.target;
    }

    EXPECT_EQ (plainweb::request (port, "GET", "/").header ("location"), "/pair.html");
    EXPECT_EQ (plainweb::request (port, "GET", "/pair/status?request=0123456789abcdef0123456789abcdef").body.find ("expired") != std::string::npos, true);

    // Neither without a cookie nor with one that was never given.
    for (const auto* cookie : { "", "kx7session=0000000000000000000000000000000000000000000000000000000000000000" })
    {
        plainweb::WebSocket socket;
        EXPECT_FALSE (socket.open (port, cookie)) << cookie;
        EXPECT_EQ (socket.handshake.status, 403) << cookie;
    }
}

TEST_F (RemoteServerTest, ABrowserApprovedOnTheDesktopGetsAGuardedCookieAndThePanel)
{
    const auto asked = plainweb::request (port, "POST", "/pair", "device=Studio+Tablet");
    ASSERT_EQ (asked.status, 200);
    const auto answer = juce::JSON::parse (juce::String (asked.body));
    ASSERT_TRUE (pumpUntil ([&]
                            { return asker.asked.size() == 1; }));

    // A reference into the asker's vector, which another question could move; no second pairing is
    // asked for while it is in use.
    const auto& request = asker.asked[0].request;
    EXPECT_EQ (request.name, "Studio Tablet");
    EXPECT_EQ (request.address, "127.0.0.1");
    EXPECT_EQ (request.code, answer["code"].toString()) << "the desktop shows the browser's code";
    EXPECT_EQ (plainweb::request (port, "GET", "/pair/status?request=" + request.id).body.find ("waiting") != std::string::npos, true);

    asker.asked[0].answer (true);
    const auto approved = plainweb::request (port, "GET", "/pair/status?request=" + request.id);
    EXPECT_NE (approved.body.find ("approved"), std::string::npos);
    const auto setCookie = approved.header ("set-cookie");
    EXPECT_TRUE (setCookie.contains ("HttpOnly")) << setCookie;
    EXPECT_TRUE (setCookie.contains ("SameSite=Strict")) << setCookie;

    const auto cookie = setCookie.upToFirstOccurrenceOf (";", false, false);
    const auto token = cookie.fromFirstOccurrenceOf ("=", false, false);
    // Counts four bits a character, as for hex digits, so 32 characters are the shortest token
    // that passes.
    EXPECT_GE (token.length() * 4, 128) << "at least 128 random bits";

    const auto panel = plainweb::request (port, "GET", "/", {}, { "Cookie: " + cookie });
    EXPECT_EQ (panel.status, 200);
    EXPECT_TRUE (panel.header ("content-type").startsWith ("text/html"));

    // The settings keep the device and the token's hash, never the token.
    const auto kept = settings.getValue (remote::RemoteServer::devicesKey);
    EXPECT_TRUE (kept.contains ("Studio Tablet"));
    EXPECT_FALSE (kept.contains (token));
    ASSERT_EQ (server->getPairedDevices().size(), 1u);
    EXPECT_EQ (server->getPairedDevices()[0].kind, "browser");
}

TEST_F (RemoteServerTest, ADeniedBrowserStaysLockedAndAFloodMakesOneQuestion)
{
    const auto asked = plainweb::request (port, "POST", "/pair", "device=Stranger");
    ASSERT_EQ (asked.status, 200);

    for (int i = 0; i < 20; ++i)
        EXPECT_EQ (plainweb::request (port, "POST", "/pair", "device=Stranger").status, 429);

    // Gives a question from one of the refused requests time to show up before they are counted.
    pumpFor (100);
    ASSERT_EQ (asker.asked.size(), 1u);
    asker.asked[0].answer (false);

    const auto denied = plainweb::request (port, "GET", "/pair/status?request=" + asker.asked[0].request.id);
    EXPECT_NE (denied.body.find ("denied"), std::string::npos);
    EXPECT_TRUE (denied.header ("set-cookie").isEmpty());
    EXPECT_TRUE (server->getPairedDevices().empty());
}

TEST_F (RemoteServerTest, APairedBrowserMovesTheUnitAndHearsEveryChangeFromAnywhere)
{
    const auto cookie = pairBrowser();
    ASSERT_TRUE (cookie.isNotEmpty());
    auto first = openPanel (cookie);
    auto second = openPanel (cookie);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    // The hello comes first, with the unit and its presets.
    const auto hello = juce::JSON::parse (juce::String (first->messages.front()));
    ASSERT_EQ (hello["type"].toString(), "hello");
    EXPECT_EQ (hello["status"]["serial"].toString(), "A1B2");
    EXPECT_EQ (hello["parameters"].size(), wire::numParameters);

    // A browser's knob: the unit takes it, the browser is answered, the other browser hears it.
    bus.clearLog ("A1B2");
    first->send (R"({"type":"set","id":"gain_lo_left","value":-3.5})");
    ASSERT_TRUE (first->waitFor ([&]
                                 { return hasValues (*first, "gain_lo_left", -3.5); }));
    ASSERT_TRUE (second->waitFor ([&]
                                  { return hasValues (*second, "gain_lo_left", -3.5); }));
    // The browsers' answers do not show that the unit has followed, so its step is awaited as
    // well. -3.5 at step 13 and 5.0 at step 30 below both fit half steps counted from -10: -10 +
    // 13 × 0.5 = -3.5.
    ASSERT_TRUE (pumpUntil ([&]
                            { return bus.state ("A1B2")->steps[(size_t) kx7::indexForParameterId ("gain_lo_left")] == 13; }))
        << "the unit did not take the browser's step";

    // The desktop's change (the tree, as an attachment sets it) reaches both browsers.
    session().setAsGesture ("gain_hi_right", 4.0f);
    EXPECT_TRUE (first->waitFor ([&]
                                 { return hasValues (*first, "gain_hi_right", 4.0); }));
    EXPECT_TRUE (second->waitFor ([&]
                                  { return hasValues (*second, "gain_hi_right", 4.0); }));

    // The unit's own knob, with sync on, reaches both browsers.
    first->send (R"({"type":"sync","on":true})");
    // The switch travels as a message, so the knob is turned only once the session has it; turned
    // earlier, the move might not be followed.
    ASSERT_TRUE (pumpUntil ([&]
                            { return session().isSyncOn(); }));
    ASSERT_TRUE (bus.turn ("A1B2", kx7::indexForParameterId ("gain_mid_left"), 30).ok);
    EXPECT_TRUE (first->waitFor ([&]
                                 { return hasValues (*first, "gain_mid_left", 5.0); }));
    EXPECT_TRUE (second->waitFor ([&]
                                  { return hasValues (*second, "gain_mid_left", 5.0); }));

    // A set that is not one of the knob's steps changes nothing, and is answered with the value held.
    first->messages.clear();
    // -3.3 lies between the steps -3.5 and -3.0. The earlier messages were cleared because one of
    // them already holds -3.5 and would end the wait at once.
    first->send (R"({"type":"set","id":"gain_lo_left","value":-3.3})");
    EXPECT_TRUE (first->waitFor ([&]
                                 { return hasValues (*first, "gain_lo_left", -3.5); }));
    EXPECT_FLOAT_EQ (value ("gain_lo_left"), -3.5f);
}

TEST_F (RemoteServerTest, RevokingClosesTheDevicesConnectionsAndItsCookieStopsWorking)
{
    const auto revoked = pairBrowser ("Lost Phone");
    const auto kept = pairBrowser ("Tablet");
    auto lost = openPanel (revoked);
    auto tablet = openPanel (kept);
    ASSERT_NE (lost, nullptr);
    ASSERT_NE (tablet, nullptr);

    const auto devices = server->getPairedDevices();
    const auto phone = std::find_if (devices.begin(), devices.end(), [] (const remote::PairedDeviceView& d)
                                     { return d.name == "Lost Phone"; });
    ASSERT_NE (phone, devices.end());
    server->revoke (phone->id);

    EXPECT_TRUE (lost->waitFor ([&]
                                { return lost->closeCode == remote::RemoteServer::revokedCloseCode; }))
        << "close code " << lost->closeCode;
    // The old cookie counts for nothing, so the page redirects as for a browser that never paired.
    EXPECT_EQ (plainweb::request (port, "GET", "/", {}, { "Cookie: " + revoked }).status, 303);

    plainweb::WebSocket again;
    EXPECT_FALSE (again.open (port, revoked));

    // The other device goes on hearing changes.
    session().setAsGesture ("gain_lo_right", 2.0f);
    EXPECT_TRUE (tablet->waitFor ([&]
                                  { return hasValues (*tablet, "gain_lo_right", 2.0); }));
    EXPECT_EQ (tablet->closeCode, -1);
}

TEST_F (RemoteServerTest, AnOscSurfaceIsHeardOnlyOnceApprovedAndHearsEveryChange)
{
    using namespace oscbytes;
    juce::DatagramSocket surface;
    ASSERT_TRUE (surface.bindToPort (0, "127.0.0.2"));
    const auto oscPort = server->getOscPort();
    const auto send = [&] (const Bytes& packet)
    { surface.write ("127.0.0.1", oscPort, packet.data(), (int) packet.size()); };
    const auto gain = message ("/kx7/gain_lo_left", ",f", { float32 (-6.0f) });

    const auto before = value ("gain_lo_left");
    send (gain);
    ASSERT_TRUE (pumpUntil ([&]
                            { return asker.asked.size() == 1; }));
    EXPECT_EQ (asker.asked[0].request.kind, remote::Pairing::Kind::oscSurface);
    EXPECT_EQ (asker.asked[0].request.address, "127.0.0.2");
    // Time for a wrong change or reply to show, since there is no event to wait for here.
    pumpFor (200);
    EXPECT_FLOAT_EQ (value ("gain_lo_left"), before) << "an unpaired surface changed the unit";
    EXPECT_EQ (surface.waitUntilReady (true, 0), 0) << "an unpaired surface was sent something";

    asker.asked[0].answer (true);
    // Sent again, so the test does not depend on what became of the packet that came before
    // approval.
    send (gain);
    ASSERT_TRUE (pumpUntil ([&]
                            { return std::abs (value ("gain_lo_left") + 6.0f) < 1.0e-3f; }));

    // Told the change it made, and a change made elsewhere.
    session().setAsGesture ("gain_hi_left", 3.0f);
    juce::StringArray heard;
    // The result is not used: the two checks below say which address was missing.
    pumpUntil ([&]
               {
                   char packet[1024];
                   juce::String sender;
                   int senderPort = 0;

                   while (surface.waitUntilReady (true, 0) == 1)
                   {
                       const auto got = surface.read (packet, (int) sizeof (packet), false, sender, senderPort);

                       // A failed or empty read adds nothing, and jmin keeps the text within the
                       // bytes received: 24 bytes allow 24 characters, 100 only 40.
                       if (got > 0)
                           heard.add (juce::String (packet, (size_t) juce::jmin (got, 40))); // the address, up to its first zero byte
                   }

                   return heard.contains ("/kx7/gain_lo_left") && heard.contains ("/kx7/gain_hi_left"); });
    EXPECT_TRUE (heard.contains ("/kx7/gain_lo_left")) << heard.joinIntoString (" ");
    EXPECT_TRUE (heard.contains ("/kx7/gain_hi_left")) << heard.joinIntoString (" ");
}

// The remote goes while browsers are connected and messages are on their way to it.
TEST_F (RemoteServerTest, GoesWhileClientsTalk)
{
    const auto cookie = pairBrowser();
    std::vector<std::unique_ptr<plainweb::WebSocket>> panels;

    for (int i = 0; i < 4; ++i)
        if (auto panel = openPanel (cookie))
            panels.push_back (std::move (panel));

    ASSERT_EQ (panels.size(), 4u);

    // 200 messages, 50 for each panel, alternating between 1 and -1 so that a panel's next message
    // asks for a new value.
    for (int i = 0; i < 50; ++i)
        for (auto& panel : panels)
            panel->send (R"({"type":"set","id":"gain_lo_left","value":)" + std::to_string (i % 2 == 0 ? 1 : -1) + "}");

    session().setAsGesture ("gain_hi_left", 3.0f);
    // Destroyed with no wait after the sends, so that some may still be on their way. The pumping
    // afterwards runs whatever was left queued for the server, which must not reach for it.
    server = nullptr;
    pumpFor (200);

    for (auto& panel : panels)
        EXPECT_TRUE (panel->waitFor ([&]
                                     { return panel->ended || panel->closeCode != -1; }));
}

TEST_F (RemoteServerTest, TheSettingsKeepTheOptionsAndOffListensOnNothing)
{
    remote::RemoteOptions options;
    options.reach = remote::Reach::off;
    options.httpPort = 18999;
    options.oscOn = false;
    options.oscPort = 19999;
    server->setOptions (options);
    // A port of 0 means not listening, though the options ask for 18999 and 19999.
    EXPECT_EQ (server->getHttpPort(), 0);
    EXPECT_EQ (server->getOscPort(), 0);
    EXPECT_TRUE (server->getUrl().isEmpty());

    EXPECT_EQ (settings.getValue (remote::RemoteServer::reachKey), "off");
    EXPECT_EQ (settings.getIntValue (remote::RemoteServer::httpPortKey), 18999);
    // The fallback is true, so a key that was never written fails here.
    EXPECT_FALSE (settings.getBoolValue (remote::RemoteServer::oscOnKey, true));
    EXPECT_TRUE (server->optionsInSettings() == options);

    // For this run only: the settings keep what they had.
    options.reach = remote::Reach::thisComputer;
    options.httpPort = 0;
    server->runWithoutKeeping (options);
    EXPECT_GT (server->getHttpPort(), 0);
    EXPECT_TRUE (server->getUrl().startsWith ("http://127.0.0.1:"));
    EXPECT_EQ (settings.getValue (remote::RemoteServer::reachKey), "off");
}
} // namespace
