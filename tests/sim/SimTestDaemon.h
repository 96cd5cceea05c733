#pragma once

#include "SimBus.h"
#include "SimServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

/** A daemon served from this test process, in a directory of its own that is removed afterwards. */
class SimTestDaemon
{
public:
    explicit SimTestDaemon (kx7sim::KeyWaitLimits keyWait = {})
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kx7sim-test-XXXXXX").string();

        if (::mkdtemp (pattern.data()) != nullptr)
            directory = pattern;

        server = std::make_unique<kx7sim::SimServer> (bus, directory, keyWait);
        startStatus = server->start();
    }

    ~SimTestDaemon()
    {
        server.reset();

        if (! directory.empty())
            std::filesystem::remove_all (directory);
    }

    kx7sim::SimBus bus;
    std::string directory;
    std::unique_ptr<kx7sim::SimServer> server;
    kx7sim::Status startStatus;
};
