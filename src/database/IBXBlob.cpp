/*
 * Moves text BLOBs between the client library and std::string, in segments of at most SegmentSize
 * bytes. Both directions take their handles from the statement, so its database and transaction
 * must be bound first. A failure part way is turned into an exception only after the blob handle
 * has been closed or cancelled.
 */
#include <algorithm>

#include "database/IBXPrivate.h"

namespace sarvonite::ibx {

namespace {

constexpr unsigned short SegmentSize = 32768;

isc_db_handle* DatabaseHandle(const TIBSQL& AStatement) { return &AStatement.Database()->State().handle; }
isc_tr_handle* TransactionHandle(const TIBSQL& AStatement) { return &AStatement.Transaction()->State().handle; }

}  // namespace

// Segments are appended until the client returns something other than success or isc_segment. That
// last code means the segment is longer than the buffer: the part read is kept and the next call
// brings the rest.
std::string ReadBlob(const TIBSQL& AStatement, const ISC_QUAD& AId) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD id = AId;
    FbClient().isc_open_blob2(status, DatabaseHandle(AStatement), TransactionHandle(AStatement), &blob, &id, 0, nullptr);
    Check(status);
    std::string result;
    char segment[SegmentSize];
    for (;;) {
        unsigned short length = 0;
        ISC_STATUS code = FbClient().isc_get_segment(status, &blob, &length, sizeof segment, segment);
        if (code != 0 && code != isc_segment) break;
        result.append(segment, length);
    }
    // The loop also ends at the normal end of the blob, isc_segstr_eof, which must not count as a
    // failure.
    const bool failed = status[1] != 0 && status[1] != isc_segstr_eof && status[1] != isc_segment;
    ISC_STATUS_ARRAY closeStatus;
    if (failed) {
        // The read's error is the one to report, whatever closing says.
        EIBInterBaseError error = MakeError(status);
        FbClient().isc_close_blob(closeStatus, &blob);
        throw error;
    }
    FbClient().isc_close_blob(closeStatus, &blob);
    Check(closeStatus);
    return result;
}

// A text of 70000 bytes goes out as segments of 32768, 32768 and 4464 bytes. An empty text writes
// no segment but still yields a blob with its own id.
ISC_QUAD WriteBlob(const TIBSQL& AStatement, const std::string& AText) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    ISC_QUAD id{};
    FbClient().isc_create_blob2(status, DatabaseHandle(AStatement), TransactionHandle(AStatement), &blob, &id, 0, nullptr);
    Check(status);
    for (size_t offset = 0; offset < AText.size(); offset += SegmentSize) {
        auto length = static_cast<unsigned short>(std::min<size_t>(SegmentSize, AText.size() - offset));
        FbClient().isc_put_segment(status, &blob, length, AText.data() + offset);
        if (Failed(status)) {
            EIBInterBaseError error = MakeError(status);
            ISC_STATUS_ARRAY cancelStatus;
            FbClient().isc_cancel_blob(cancelStatus, &blob);
            throw error;
        }
    }
    FbClient().isc_close_blob(status, &blob);
    Check(status);
    return id;
}

}  // namespace sarvonite::ibx
