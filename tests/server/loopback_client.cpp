/*
 * Plays the client's half of the protocol against a server in the same process. Send and SendRaw
 * build a payload, Transmit scrambles it and adds the channel header, and DeliverToServer hands it
 * straight to the server's packet handler. Replies wait in the loopback queue until Pump joins
 * fragments, unscrambles each message and passes it to the Parse methods, which store the contents
 * in public fields. Those fields also feed the next send: the challenge, the level number and the
 * last sequence numbers go into headers and keys. So a test calls Connect first, then an empty
 * Send and a Pump to get the game state, and sends moves after that.
 */
#include "loopback_client.h"

// XORs the bytes with a running key made from key, text and position but not from the data, so the
// same call scrambles and unscrambles. With key 5, text "ab" and from 12, byte 12 gets 5 ^ 0x61 =
// 0x64 and byte 13 gets 0x64 ^ (0x62 << 1) = 0xA0. The shift depends on the offset in data, so
// both sides must count from the same start.
void SvTest_Scramble(byte *data, int from, int to, int key, const std::string &text) {
    unsigned k = (unsigned)key & 0xff;
    size_t j = 0;
    for (int i = from; i < to; i++) {
        // Restarts the text when it runs out. An empty text keeps j at 0 and contributes 0, so the
        // key stays constant.
        if (j >= text.size()) j = 0;
        unsigned ch = text.empty() ? 0 : (unsigned char)text[j];
        // Both sides have to make this replacement, or their keys differ from that character on.
        if (ch > 127 || ch == '%') ch = '.';
        k = (k ^ (ch << (i & 1))) & 0xff;
        data[i] ^= (byte)k;
        j++;
    }
}

static netaddr_t Loopback() {
    netaddr_t a = {};
    a.type = ADDR_LOOPBACK;
    return a;
}

static void DeliverToServer(const byte *data, int size) {
    // Static because the captureless lambda below has to reach msg. The data must fit, and the
    // extra 64 bytes leave room for the channel header.
    static byte buffer[MAX_MSGLEN + 64];
    static msg_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    memcpy(buffer, data, size);
    msg.size = size;
    CoreTest_Result r = CoreTest_Catch([] { SV_PacketEvent(Loopback(), &msg); });
    // An error raised by the packet is dropped here, so callers see its effect in the server's
    // state and not as a return value.
    if (r.raised) SvTest_ForgetErrors();
}

bool SvLoopClient::Connect(const std::string &userinfo, int port) {
    kport = port;
    std::string info = userinfo + "\\protocol\\68\\kport\\" + std::to_string(port);
    std::vector<uint8_t> packet = SvTest_ConnectPacket(info);
    DeliverToServer(packet.data(), (int)packet.size());
    static byte buffer[MAX_LOOPBACK_PACKET];
    msg_t msg;
    MSG_InitBuffer(&msg, buffer, sizeof(buffer));
    netaddr_t from;
    // Discards other queued packets until the answer turns up. An empty queue means the server did
    // not accept the connection, and the result is false.
    while (NET_TakeLoopbackPacket(NS_CLIENT, &from, &msg)) {
        if (msg.size >= 4 && buffer[0] == 0xff && std::string((char *)buffer + 4, msg.size - 4) == "connectResponse") {
            // The challenge is read directly from the server's client array, since the response
            // does not carry it. The scrambling on both sides depends on it. With several
            // connected loopback clients the last one's value is kept.
            for (int i = 0; i < svs.clientCount; i++)
                if (svs.clients[i].state == CS_CONNECTED && svs.clients[i].channel.remote.type == ADDR_LOOPBACK)
                    challenge = svs.clients[i].challenge;
            return true;
        }
    }
    return false;
}

// Scrambles a payload after its 12 header bytes as the client does, then sends it behind
// the channel header.
void SvLoopClient::Transmit(byte *payload, int size, int level, int messageAck, int commandAck) {
    // The text of the acknowledged server command is part of the key. A number that was not
    // received gives an empty text, and count avoids adding an entry to the map for it.
    std::string key = serverCommands.count(commandAck) ? serverCommands[commandAck] : "";
    // The first 12 bytes are the three header longs. They stay readable because the server needs
    // them to work out the same key. The payload is changed in place.
    SvTest_Scramble(payload, 12, size, challenge ^ level ^ messageAck, key);
    // Six bytes go in front: the 4-byte sequence and kport with its low byte first, so 7777
    // (0x1E61) is sent as 0x61, 0x1E.
    std::vector<byte> packet(6 + size);
    int seq = outgoingSeq++;
    memcpy(packet.data(), &seq, 4);
    packet[4] = (byte)kport;
    packet[5] = (byte)(kport >> 8);
    memcpy(packet.data() + 6, payload, size);
    DeliverToServer(packet.data(), (int)packet.size());
}

// The given header values also go into the key, so the server can still unscramble a message with
// a false header. No clc_EOF is added, so items must contain it if the test wants one.
void SvLoopClient::SendRaw(int level, int messageAck, int commandAck, const std::vector<uint8_t> &items) {
    static byte payload[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, payload, sizeof(payload));
    MSG_WriteLong(&msg, level);
    MSG_WriteLong(&msg, messageAck);
    MSG_WriteLong(&msg, commandAck);
    for (uint8_t b : items) MSG_WriteByte(&msg, b);
    Transmit(payload, msg.size, level, messageAck, commandAck);
}

void SvLoopClient::Send(const std::vector<std::string> &commands, const std::vector<user_cmd_t> &moves, bool delta) {
    for (const std::string &c : commands) reliable.push_back(c);
    static byte payload[MAX_MSGLEN];
    msg_t msg;
    MSG_InitBuffer(&msg, payload, sizeof(payload));
    MSG_WriteLong(&msg, levelId);
    MSG_WriteLong(&msg, incomingSeq);
    MSG_WriteLong(&msg, serverCommandSeq);
    // every command goes again until the server has run it (it skips the ones it has)
    for (int i = firstReliable; i < (int)reliable.size(); i++) {
        MSG_WriteByte(&msg, clc_clientCommand);
        MSG_WriteLong(&msg, i + 1);
        MSG_WriteString(&msg, reliable[i].c_str());
    }
    if (moves.empty()) {
        MSG_WriteByte(&msg, clc_EOF);
    } else {
        MSG_WriteByte(&msg, delta ? clc_move : clc_moveNoDelta);
        MSG_WriteByte(&msg, (int)moves.size());
        std::string ack = serverCommands.count(serverCommandSeq) ? serverCommands[serverCommandSeq] : "";
        // Built from the same message and command numbers as the header above. If they differed,
        // the server would decode the moves with another key.
        int key = checksumFeed ^ incomingSeq ^ Com_StringHash(ack.c_str(), 32);
        user_cmd_t zero = {};
        const user_cmd_t *from = &zero;
        for (const user_cmd_t &m : moves) {
            MSG_WriteDeltaUsercmdKey(&msg, key, from, &m);
            // The first move is coded against zeros and each later one against the move before it,
            // so their order matters.
            from = &m;
        }
        MSG_WriteByte(&msg, clc_EOF);
    }
    Transmit(payload, msg.size, levelId, incomingSeq, serverCommandSeq);
}

int SvLoopClient::Pump() {
    static byte buffer[MAX_LOOPBACK_PACKET];
    int whole = 0;
    for (;;) {
        msg_t packet;
        MSG_InitBuffer(&packet, buffer, sizeof(buffer));
        netaddr_t from;
        if (!NET_TakeLoopbackPacket(NS_CLIENT, &from, &packet)) return whole;
        // Connectionless packets must be skipped before the sequence is read, as 0xffffffff has
        // the top bit set and would look like a fragment.
        if (packet.size >= 4 && buffer[0] == 0xff && buffer[1] == 0xff && buffer[2] == 0xff && buffer[3] == 0xff)
            continue;
        uint32_t seq;
        memcpy(&seq, buffer, 4);
        std::vector<byte> data;
        int sequence = (int)(seq & 0x7fffffff);
        // The top bit marks a fragment and the other 31 bits are the message number.
        if (seq & 0x80000000u) {
            int start = buffer[4] | buffer[5] << 8;
            int length = buffer[6] | buffer[7] << 8;
            // A fragment of another message abandons whatever was collected so far.
            if (sequence != fragmentSeq_) {
                fragmentSeq_ = sequence;
                fragments_.clear();
            }
            // A piece is accepted just where the collected data ends, so after a gap the message
            // stays incomplete.
            if (start != (int)fragments_.size()) continue;
            fragments_.insert(fragments_.end(), buffer + 8, buffer + 8 + length);
            // A full-sized piece means more follow. A message of exactly two full pieces therefore
            // ends with a third of length 0.
            if (length == FRAGMENT_SIZE) continue;
            data = fragments_;
            fragments_.clear();
        } else {
            data.assign(buffer + 4, buffer + packet.size);
        }
        // Drops repeated and late messages, so incomingSeq only grows.
        if (sequence <= incomingSeq) continue;
        incomingSeq = sequence;
        static byte message[MAX_MSGLEN + 8];
        memcpy(message, data.data(), data.size());
        msg_t msg;
        MSG_InitBuffer(&msg, message, sizeof(message));
        msg.size = (int)data.size();
        lastMessageSize = msg.size;
        // The acknowledged command number comes first and is not scrambled.
        int acked = MSG_ReadLong(&msg);
        // Rewinds so that ParseMessage starts from the first byte again. The number had to be read
        // early because it selects the command text for the key.
        msg.readpos = 0;
        msg.bitpos = 0;
        std::string text = acked >= 1 && acked <= (int)reliable.size() ? reliable[acked - 1] : "";
        SvTest_Scramble(message, 4, msg.size, challenge ^ sequence, text);
        ParseMessage(&msg, sequence);
        whole++;
        messages++;
    }
}

void SvLoopClient::ParseMessage(msg_t *msg, int sequence) {
    MSG_ReadLong(msg);
    for (;;) {
        int op = MSG_ReadByte(msg);
        if (op == svc_EOF || op < 0 || msg->readpos > msg->size) return;
        switch (op) {
        case svc_nop: break;
        case svc_serverCommand: {
            int seq = MSG_ReadLong(msg);
            std::string text = MSG_ReadString(msg);
            serverCommands[seq] = text;
            // A resent command overwrites its own entry, and the newest number never goes back.
            if (seq > serverCommandSeq) serverCommandSeq = seq;
            break;
        }
        case svc_gamestate: ParseGamestate(msg); return;
        case svc_snapshot: ParseSnapshot(msg, sequence); break;
        case svc_download: {
            SvDownloadBlock b;
            // The mask keeps block numbers above 32767 from turning negative.
            b.block = MSG_ReadShort(msg) & 0xffff;
            b.size = 0;
            if (b.block == 0) {
                b.size = MSG_ReadLong(msg);
                // A negative size is followed by the refusal text, with no length or data after
                // it.
                if (b.size < 0) {
                    b.data = MSG_ReadString(msg);
                    downloads.push_back(b);
                    break;
                }
            }
            int length = MSG_ReadShort(msg) & 0xffff;
            b.data.resize(length);
            if (length) MSG_ReadData(msg, &b.data[0], length);
            downloads.push_back(b);
            break;
        }
        default: ADD_FAILURE() << "bad server operation " << op; return;
        }
    }
}

void SvLoopClient::ParseGamestate(msg_t *msg) {
    // Fields are read in the order they are sent: command number, strings and baselines up to
    // svc_EOF, then client number and checksum feed.
    serverCommandSeq = MSG_ReadLong(msg);
    configstrings.clear();
    baselines.clear();
    for (;;) {
        int op = MSG_ReadByte(msg);
        if (op == svc_EOF) break;
        if (op == svc_configstring) {
            int index = MSG_ReadShort(msg);
            configstrings[index] = MSG_ReadBigString(msg);
        } else if (op == svc_baseline) {
            int number = MSG_ReadBits(msg, ENTITYNUM_BITS);
            entity_state_t zero = {}, base;
            MSG_ReadDeltaEntity(msg, &zero, &base, number);
            baselines[number] = base;
        } else {
            ADD_FAILURE() << "bad game state operation " << op;
            return;
        }
    }
    clientNum = MSG_ReadLong(msg);
    checksumFeed = MSG_ReadLong(msg);
    const char *info = configstrings[CS_SYSTEMINFO].c_str();
    levelId = atoi(Info_ValueForKey(info, "sv_serverid"));
    gotGamestate = true;
    gamestates++;
}

void SvLoopClient::ParseSnapshot(msg_t *msg, int sequence) {
    SvSnapshot s;
    s.messageNum = sequence;
    s.serverTime = MSG_ReadLong(msg);
    s.deltaNum = MSG_ReadByte(msg);
    s.flags = MSG_ReadByte(msg);
    int areaBytes = MSG_ReadByte(msg);
    s.areaMask.resize(areaBytes);
    if (areaBytes) MSG_ReadData(msg, s.areaMask.data(), areaBytes);
    const SvSnapshot *old = nullptr;
    // deltaNum counts back from this message: message 20 with deltaNum 3 builds on snapshot 17.
    // Zero means a full snapshot.
    if (s.deltaNum) {
        auto it = snapshots.find(sequence - s.deltaNum);
        if (it == snapshots.end()) {
            ADD_FAILURE() << "delta from a frame never received";
            return;
        }
        old = &it->second;
    }
    MSG_ReadDeltaPlayerstate(msg, old ? &old->ps : nullptr, &s.ps);
    // Starts from a copy of the old entities, so those not mentioned carry over and the old
    // snapshot stays intact for later deltas.
    std::map<int, entity_state_t> previous = old ? old->entities : std::map<int, entity_state_t>();
    for (;;) {
        int number = MSG_ReadBits(msg, ENTITYNUM_BITS);
        if (number == MAX_GENTITIES - 1) break;
        const entity_state_t *from = nullptr;
        static const entity_state_t zero = {};
        // The base is the entity's previous state, else its baseline, else zeros. It must match
        // the server's choice or the fields decode wrongly.
        if (previous.count(number))
            from = &previous[number];
        else if (baselines.count(number))
            from = &baselines[number];
        else
            from = &zero;
        entity_state_t to;
        MSG_ReadDeltaEntity(msg, from, &to, number);
        // This number in the result means the entity was removed.
        if (to.number == ENTITYNUM_NONE)
            previous.erase(number);
        else
            previous[number] = to;
    }
    s.entities = previous;
    s.valid = true;
    snapshots[sequence] = s;
    snapshot = s;
}
