// The link on a Linux i2c-dev adapter (KORV47XX_I2C): each write or read is one message of one
// I2C_RDWR call, so the chip sees the same transactions as through an FT4222.
#pragma once

#include "link/i2c_link.h"
#include "platform/i2c_dev.h"

#include <string>
#include <vector>

// The node `choice` names: a path as it is, else the one adapter of that name. False, with the line to
// print in `refusal`, when no adapter or several carry the name.
bool ResolveI2cAdapter(const std::string& choice, const std::vector<platform::I2cAdapter>& adapters,
                       platform::I2cAdapter& adapter, std::string& refusal);
// One line per adapter, for the listing of links, each added to `listed`. False when there is none.
bool PrintAdapterList(const std::vector<platform::I2cAdapter>& adapters, std::vector<ListedAdapter>& listed);

class I2cDevLink : public I2cLink {
  public:
    // `choice`: KORV47XX_I2C; `bridgeChoice`: KORV47XX_BRIDGE, which chooses an FT4222 and so cannot
    // be had together with an adapter.
    I2cDevLink(std::string choice, std::string bridgeChoice);
    ~I2cDevLink() override;
    I2cDevLink(const I2cDevLink&) = delete;
    I2cDevLink& operator=(const I2cDevLink&) = delete;

    // Every adapter of the system, the one chosen or not.
    bool List(std::vector<ListedAdapter>& listed) override;
    // The adapter KORV47XX_I2C names, its node opened; an FT4222's choice is not looked at. Its
    // parameters: its node and name.
    LinkFound Find(const std::string& ft4222Choice) override;
    // The node is open since Find.
    Connected Connect() override;
    // The adapter's own driver sets its speed and needs no start or reset.
    Started Start(uint32_t kbps) override;
    // The node and the adapter's name.
    std::string Identity() const override;
    bool Write(uint16_t slave, uint8_t* bytes, uint16_t size) override;
    bool Read(uint16_t slave, uint8_t* bytes, uint16_t size) override;
    // The adapter's own driver recovers its bus.
    void Recover() override;
    void Pause(uint32_t milliseconds) override;
    // The general call and the other reserved addresses (0x00-0x07, 0x78-0x7F), and every address a
    // kernel driver holds, as i2cdetect leaves them.
    bool SearchSkips(uint16_t slave) override;
    void Close() override;

  private:
    // At the first use: the choice checked, the node opened and its plain I2C checked. A failure
    // is printed in one red line, and from then on nothing is listed.
    bool Attach();

    std::string choice;
    std::string bridgeChoice;
    bool tried = false;
    platform::I2cAdapter adapter;
    platform::I2cBus bus = platform::noI2cBus;
    bool chosen = false;
    bool open = false;
};
