#!/usr/bin/env python3
"""A Modbus TCP client for the tests, on pymodbus: one connection, one request per argument
group, one line of JSON per answer on stdout.

    modbus_client.py PORT REQUEST...
    REQUEST: input:UNIT:ADDRESS:COUNT | discrete:UNIT:ADDRESS:COUNT | holding:UNIT:ADDRESS:COUNT
             | coils:UNIT:ADDRESS:COUNT | coil:UNIT:VALUE | register:UNIT:VALUE
             | sleep:MILLISECONDS (no answer line; keeps the connection open meanwhile)

An answer is {"values": [...]} or {"exception": CODE}; exit status 0 when every request got
an answer, 1 otherwise.
"""
import json
import sys
import time

from pymodbus.client import ModbusTcpClient
from pymodbus.pdu import ExceptionResponse


def main():
    port = int(sys.argv[1])
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=3, retries=0)
    if not client.connect():
        print(json.dumps({"error": "no connection"}))
        return 1
    status = 0
    for request in sys.argv[2:]:
        kind, *fields = request.split(":")
        numbers = [int(f) for f in fields]
        if kind == "sleep":
            time.sleep(numbers[0] / 1000)
            continue
        unit = numbers[0]
        if kind == "input":
            answer = client.read_input_registers(numbers[1], numbers[2], slave=unit)
        elif kind == "holding":
            answer = client.read_holding_registers(numbers[1], numbers[2], slave=unit)
        elif kind == "discrete":
            answer = client.read_discrete_inputs(numbers[1], numbers[2], slave=unit)
        elif kind == "coils":
            answer = client.read_coils(numbers[1], numbers[2], slave=unit)
        elif kind == "coil":
            answer = client.write_coil(0, bool(numbers[1]), slave=unit)
        elif kind == "register":
            answer = client.write_register(0, numbers[1], slave=unit)
        else:
            raise SystemExit("unknown request " + request)
        if isinstance(answer, ExceptionResponse):
            print(json.dumps({"exception": answer.exception_code}))
        elif answer.isError():
            print(json.dumps({"error": str(answer)}))
            status = 1
        elif kind in ("input", "holding"):
            print(json.dumps({"values": answer.registers}))
        elif kind in ("discrete", "coils"):
            print(json.dumps({"values": [int(b) for b in answer.bits[: numbers[2]]]}))
        elif kind == "coil":
            print(json.dumps({"values": [int(answer.value)]}))
        else:
            print(json.dumps({"values": [answer.value]}))
        sys.stdout.flush()
    client.close()
    return status


if __name__ == "__main__":
    sys.exit(main())
