#!/usr/bin/env python3
"""The fake i2c-dev adapter against i2c-tools, which nobody here wrote: what the tool writes through the
fake node, i2ctransfer and i2cget read back through it; what i2ctransfer writes, the tool reads. So the
fake answers as the kernel's interface does (I2C_FUNCS, I2C_SLAVE, I2C_RDWR with several messages,
I2C_SMBUS; a device a driver holds: EBUSY), and the tool's i2c-dev link is checked against more than our
own fake's reading of it. The tool's chip search on that bus writes to no reserved address and not to the
held device.

    python3 tests/i2c_tools_check.py --bin build/native --source . --fake-i2c build/native/tests/i2c_fake/korv_fake_i2c
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import programs


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    programs.add_options(parser)
    options = programs.parse_options(parser)
    tools = {name: shutil.which(name) or shutil.which(name, path="/usr/sbin:/sbin")
             for name in ("i2ctransfer", "i2cget", "i2cdetect")}
    if not options.fake_i2c or None in tools.values():
        print("needs --fake-i2c and i2c-tools (i2ctransfer, i2cget, i2cdetect): scripts/install-deps.sh installs them")
        return 1
    failures = []
    with tempfile.TemporaryDirectory(prefix="korv-i2c-tools-") as tmp:
        env = dict(os.environ, HOME=tmp, XDG_DATA_HOME=os.path.join(tmp, "data"),
                   KORV47XX_SIM_BOARD=os.path.join(tmp, "board.ini"))
        programs.i2c_environment(env)
        env.pop("NO_COLOR", None)

        def run(what, command, expected_status=0, fake=()):
            result = subprocess.run([options.fake_i2c] + list(fake) + ["--"] + command, env=env, cwd=tmp, timeout=60,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            shown = "ok  " if result.returncode == expected_status else "FAIL"
            print(f"{shown} {what}: status {result.returncode} {result.stderr.strip()}")
            if result.returncode != expected_status:
                failures.append(f"{what}: status {result.returncode}, expected {expected_status}\n"
                                f"{result.stdout}{result.stderr}")
            return result.stdout

        def expect(what, text, expected):
            shown = "ok  " if text == expected else "FAIL"
            print(f"{shown} {what}: {text.strip()!r}")
            if text != expected:
                failures.append(f"{what}: {text!r}, expected {expected!r}")

        tool = programs.program(options, "tool")
        bus = programs.FAKE_I2C_NODE.rsplit("-", 1)[1]
        # The tool writes one EEPROM byte of the chip at 0x1B, found by its address search.
        run("the tool's -CS 0x50 0xAA", [tool, "-CS", "0x50", "0xAA"])
        # Pointer write and read in one I2C_RDWR call of two messages, with a repeated start.
        expect("i2ctransfer reads 0x4F..0x51", run("i2ctransfer", [tools["i2ctransfer"], "-y", bus, "w1@0x1b", "0x4f", "r3"]),
               "0x7e 0xaa 0x01\n")
        # SMBus read byte data, which the kernel turns into the same two messages.
        expect("i2cget reads 0x50", run("i2cget", [tools["i2cget"], "-y", bus, "0x1b", "0x50"]), "0xaa\n")
        # i2ctransfer writes a byte with the EEPROM key in one transaction, as the tool's keyed write does.
        run("i2ctransfer writes 0x5A at 0x51", [tools["i2ctransfer"], "-y", bus, "w4@0x1b", "0x1b", "0xc6", "0x51", "0x5a"])
        out = run("the tool's -RS 0x51", [tool, "-RS", "0x51"])
        expect("the tool reads what i2ctransfer wrote", "".join(l + "\n" for l in out.splitlines() if l.startswith("READ:")),
               "READ: 0x5a | Address 0x51 \n")
        # Nothing answers at 0x2A: the adapter reports the missing acknowledge as the kernel does.
        run("i2ctransfer to an address without a chip", [tools["i2ctransfer"], "-y", bus, "w1@0x2a", "0x40", "r1"], 1)

        # A device a kernel driver holds: i2cdetect shows it as UU, as it does on a real bus.
        busy = ["--busy", "0x30"]
        detected = run("i2cdetect", [tools["i2cdetect"], "-y", bus], fake=busy)
        row = [line for line in detected.splitlines() if line.startswith("30:")]
        expect("i2cdetect's row 0x30 with the held device", (row[0].split()[1] + "\n") if row else "", "UU\n")
        # The tool's search on that bus, with the only chip at the reserved 0x78: written to are 0x08 to
        # 0x77 but the held 0x30, each once, and nothing else.
        with open(env["KORV47XX_SIM_BOARD"], "w", encoding="ascii") as f:
            f.write("[chip]\naddress = 0x78\n")
        calls = os.path.join(tmp, "calls.log")
        env["KORV47XX_SIM_LOG"] = calls
        run("the tool's -TEST, no chip at a normal address", [tool, "-TEST"], 1, fake=busy)
        with open(calls, encoding="ascii") as f:
            written = [int(line.split()[3], 16) for line in f if line.split()[1] == "write"]
        expect("the addresses the search wrote to", " ".join("%02x" % a for a in written) + "\n",
               " ".join("%02x" % a for a in range(0x08, 0x78) if a != 0x30) + "\n")
    for failure in failures:
        print("FAIL", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
