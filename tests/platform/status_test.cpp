// Status objects: what each constructor carries, their descriptions, and the status header of
// a reply on the wire.
#include <android/binder_parcel.h>
#include <android/binder_status.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "parcel_test_support.h"

using namespace parcel_test;

namespace {

// Owns the AStatus objects that the tests make or read back. The C interface hands out raw
// pointers that must go to AStatus_delete, so wrapping one in Status at once frees it on every way
// out, including the early return of a failed ASSERT. unique_ptr skips the deleter when it holds
// null.
struct StatusDeleter {
    void operator()(AStatus* s) const { AStatus_delete(s); }
};
using Status = std::unique_ptr<AStatus, StatusDeleter>;

// Copies the text before giving it back: the description is a separate allocation that the caller
// releases with AStatus_deleteDescription, and the pointer is dead after that.
std::string describe(const AStatus* status) {
    const char* text = AStatus_getDescription(status);
    std::string copy = text;
    AStatus_deleteDescription(text);
    return copy;
}

// One constructor call and what the getters must then report. make is a function rather than a
// ready status, so the status is built inside the loop, under that case's SCOPED_TRACE, and owned
// there. A message of "" stands for no message.
struct ConstructorCase {
    const char* name;
    std::function<AStatus*()> make;
    bool ok;
    binder_exception_t exception;
    binder_status_t status;
    int32_t serviceSpecific;
    const char* message;
};

// The cases pin how exception and status depend on each other: a status other than STATUS_OK
// appears only together with EX_TRANSACTION_FAILED. Asking for that exception without a code
// yields STATUS_FAILED_TRANSACTION. A service-specific error is a failure even when its code is 0,
// so success can't be judged from that code.
TEST(Status, EachConstructorCarriesExactlyItsFields) {
    const ConstructorCase cases[] = {
        {"newOk", [] { return AStatus_newOk(); }, true, EX_NONE, STATUS_OK, 0, ""},
        {"fromStatus(OK)", [] { return AStatus_fromStatus(STATUS_OK); }, true, EX_NONE, STATUS_OK,
         0, ""},
        {"fromStatus(DEAD_OBJECT)", [] { return AStatus_fromStatus(STATUS_DEAD_OBJECT); }, false,
         EX_TRANSACTION_FAILED, STATUS_DEAD_OBJECT, 0, ""},
        {"fromStatus(UNKNOWN_ERROR)", [] { return AStatus_fromStatus(STATUS_UNKNOWN_ERROR); },
         false, EX_TRANSACTION_FAILED, STATUS_UNKNOWN_ERROR, 0, ""},
        {"fromExceptionCode(NONE)", [] { return AStatus_fromExceptionCode(EX_NONE); }, true,
         EX_NONE, STATUS_OK, 0, ""},
        {"fromExceptionCode(ILLEGAL_STATE)",
         [] { return AStatus_fromExceptionCode(EX_ILLEGAL_STATE); }, false, EX_ILLEGAL_STATE,
         STATUS_OK, 0, ""},
        {"fromExceptionCode(TRANSACTION_FAILED)",
         [] { return AStatus_fromExceptionCode(EX_TRANSACTION_FAILED); }, false,
         EX_TRANSACTION_FAILED, STATUS_FAILED_TRANSACTION, 0, ""},
        {"fromExceptionCode(SERVICE_SPECIFIC)",
         [] { return AStatus_fromExceptionCode(EX_SERVICE_SPECIFIC); }, false, EX_SERVICE_SPECIFIC,
         STATUS_OK, 0, ""},
        {"fromExceptionCodeWithMessage",
         [] { return AStatus_fromExceptionCodeWithMessage(EX_SECURITY, "denied"); }, false,
         EX_SECURITY, STATUS_OK, 0, "denied"},
        {"fromExceptionCodeWithMessage(null)",
         [] { return AStatus_fromExceptionCodeWithMessage(EX_SECURITY, nullptr); }, false,
         EX_SECURITY, STATUS_OK, 0, ""},
        {"fromServiceSpecificError(0)", [] { return AStatus_fromServiceSpecificError(0); }, false,
         EX_SERVICE_SPECIFIC, STATUS_OK, 0, ""},
        {"fromServiceSpecificError(-7)", [] { return AStatus_fromServiceSpecificError(-7); }, false,
         EX_SERVICE_SPECIFIC, STATUS_OK, -7, ""},
        {"fromServiceSpecificErrorWithMessage",
         [] { return AStatus_fromServiceSpecificErrorWithMessage(3, "msg"); }, false,
         EX_SERVICE_SPECIFIC, STATUS_OK, 3, "msg"},
    };
    for (const ConstructorCase& c : cases) {
        SCOPED_TRACE(c.name);
        Status s(c.make());
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(c.ok, AStatus_isOk(s.get()));
        EXPECT_EQ(c.exception, AStatus_getExceptionCode(s.get()));
        EXPECT_EQ(c.status, AStatus_getStatus(s.get()));
        EXPECT_EQ(c.serviceSpecific, AStatus_getServiceSpecificError(s.get()));
        // EXPECT_STREQ tells a null pointer from "", so this also requires a status without a
        // message to return an empty string, never null.
        EXPECT_STREQ(c.message, AStatus_getMessage(s.get()));
    }
    AStatus_delete(nullptr);  // accepted, as for every owning handle's reset
}

TEST(Status, MessageIsCopiedAtConstruction) {
    char message[] = "before";
    Status s(AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, message));
    // Changes the caller's buffer after construction; a status that had kept the pointer would now
    // read "Xefore".
    message[0] = 'X';
    EXPECT_STREQ("before", AStatus_getMessage(s.get()));
}

TEST(Status, DescriptionNamesExceptionAndDetail) {
    // The number in parentheses is the exception code, and the quoted part depends on the kind. A
    // service-specific error shows its code, then ": " and the message if there is one. A
    // transport error shows the name of its status, or the bare number when it has no name, as for
    // -9999. An unlisted exception keeps its number but is named EX_UNKNOWN. A plain array is used
    // because Status can't be copied out of an initializer list.
    struct Case {
        Status status;
        const char* expected;
    } cases[] = {
        {Status(AStatus_newOk()), "Status(0, EX_NONE): ''"},
        {Status(AStatus_fromServiceSpecificErrorWithMessage(3, "msg")),
         "Status(-8, EX_SERVICE_SPECIFIC): '3: msg'"},
        {Status(AStatus_fromServiceSpecificError(-2)), "Status(-8, EX_SERVICE_SPECIFIC): '-2'"},
        {Status(AStatus_fromStatus(STATUS_DEAD_OBJECT)),
         "Status(-129, EX_TRANSACTION_FAILED): 'STATUS_DEAD_OBJECT'"},
        {Status(AStatus_fromStatus(-9999)), "Status(-129, EX_TRANSACTION_FAILED): '-9999'"},
        {Status(AStatus_fromExceptionCodeWithMessage(EX_NULL_POINTER, "no object")),
         "Status(-4, EX_NULL_POINTER): 'no object'"},
        {Status(AStatus_fromExceptionCode(-77)), "Status(-77, EX_UNKNOWN): ''"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, describe(c.status.get()));
}

// ---- status header on the wire --------------------------------------------------------------

TEST(StatusHeader, LayoutIsExceptionThenMessageTraceSizeAndServiceSpecificCode) {
    // Integers are 32-bit little-endian, so EX_ILLEGAL_ARGUMENT, -3, is fd ff ff ff. A string is a
    // count of UTF-16 units, the units, a zero unit and padding to four bytes: "hi" takes 4 + 4 +
    // 2 + 2 = 12 bytes, and "" takes 8. Success is the exception code alone, and only a
    // service-specific error has the last field.
    struct Case {
        const char* name;
        Status status;
        Bytes expected;
    } cases[] = {
        {"Ok", Status(AStatus_newOk()), {0, 0, 0, 0}},
        {"ExceptionWithMessage",
         Status(AStatus_fromExceptionCodeWithMessage(EX_ILLEGAL_ARGUMENT, "hi")),
         {0xfd, 0xff, 0xff, 0xff,                              // EX_ILLEGAL_ARGUMENT
          2,    0,    0,    0,    'h', 0, 'i', 0, 0, 0, 0, 0,  // "hi"
          0,    0,    0,    0}},                               // no remote trace
        {"ServiceSpecific",
         Status(AStatus_fromServiceSpecificError(3)),
         {0xf8, 0xff, 0xff, 0xff,              // EX_SERVICE_SPECIFIC
          0,    0,    0,    0,    0, 0, 0, 0,  // ""
          0,    0,    0,    0,                 // no remote trace
          3,    0,    0,    0}},               // the error code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel p = newParcel();
        ASSERT_EQ(STATUS_OK, AParcel_writeStatusHeader(p.get(), c.status.get()));
        EXPECT_EQ(c.expected, bytesOf(p.get()));
    }
}

TEST(StatusHeader, TransportErrorIsNotWrittenAndItsCodeReturned) {
    for (binder_status_t code :
         {STATUS_DEAD_OBJECT, STATUS_UNKNOWN_TRANSACTION, STATUS_NO_MEMORY}) {
        Parcel p = newParcel();
        Status s(AStatus_fromStatus(code));
        EXPECT_EQ(code, AParcel_writeStatusHeader(p.get(), s.get()));
        EXPECT_EQ(0, AParcel_getDataSize(p.get()));
    }
    Parcel p = newParcel();
    // No transport code was given here, so the one returned is the STATUS_FAILED_TRANSACTION that
    // the constructor filled in.
    Status s(AStatus_fromExceptionCode(EX_TRANSACTION_FAILED));
    EXPECT_EQ(STATUS_FAILED_TRANSACTION, AParcel_writeStatusHeader(p.get(), s.get()));
    EXPECT_EQ(0, AParcel_getDataSize(p.get()));
}

TEST(StatusHeader, InvalidUtf8MessageIsRefusedBeforeAnythingIsWritten) {
    Parcel p = newParcel();
    // 0xc3 opens a two-byte UTF-8 sequence, and the string ends before its second byte. The
    // exception code precedes the message in the layout, so a data size of 0 shows that no half
    // header stays behind.
    Status s(AStatus_fromExceptionCodeWithMessage(EX_SECURITY, "bad \xc3"));
    EXPECT_EQ(STATUS_BAD_VALUE, AParcel_writeStatusHeader(p.get(), s.get()));
    EXPECT_EQ(0, AParcel_getDataSize(p.get()));
}

// Every exception kind survives the wire, and the reader stops exactly behind the header.
TEST(StatusHeader, EveryExceptionKindRoundTrips) {
    // EX_TRANSACTION_FAILED is left out because the writer returns its code instead of writing a
    // header.
    const binder_exception_t exceptions[] = {
        EX_NONE,
        EX_SECURITY,
        EX_BAD_PARCELABLE,
        EX_ILLEGAL_ARGUMENT,
        EX_NULL_POINTER,
        EX_ILLEGAL_STATE,
        EX_NETWORK_MAIN_THREAD,
        EX_UNSUPPORTED_OPERATION,
        EX_SERVICE_SPECIFIC,
        EX_PARCELABLE,
    };
    // The last message has two-byte sequences and a four-byte one, which becomes a surrogate pair:
    // 7 UTF-16 units from 11 bytes.
    const char* messages[] = {"", "plain", "gr\xc3\xbc\xc3\x9f \xf0\x9f\x98\x80"};
    for (binder_exception_t exception : exceptions) {
        for (const char* message : messages) {
            SCOPED_TRACE(std::to_string(exception) + " '" + message + "'");
            // Only the service-specific constructor can set an error code; the negative value also
            // checks that the sign survives.
            Status sent(exception == EX_SERVICE_SPECIFIC
                            ? AStatus_fromServiceSpecificErrorWithMessage(-12345, message)
                            : AStatus_fromExceptionCodeWithMessage(exception, message));
            Parcel p = newParcel();
            ASSERT_EQ(STATUS_OK, AParcel_writeStatusHeader(p.get(), sent.get()));
            // A marker right behind the header. If the reader consumed too little or too much, the
            // readInt32 below would not return this value.
            ASSERT_EQ(STATUS_OK, AParcel_writeInt32(p.get(), 0x5a5a5a5a));
            ASSERT_EQ(STATUS_OK, AParcel_setDataPosition(p.get(), 0));

            AStatus* raw = nullptr;
            ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(p.get(), &raw));
            Status received(raw);
            EXPECT_EQ(AStatus_isOk(sent.get()), AStatus_isOk(received.get()));
            EXPECT_EQ(exception, AStatus_getExceptionCode(received.get()));
            EXPECT_EQ(AStatus_getServiceSpecificError(sent.get()),
                      AStatus_getServiceSpecificError(received.get()));
            // Compared with what the sent status reports, not with the loop's message, so the test
            // assumes nothing about a message given along with EX_NONE.
            EXPECT_STREQ(AStatus_getMessage(sent.get()), AStatus_getMessage(received.get()));
            EXPECT_EQ(STATUS_OK, AStatus_getStatus(received.get()));
            int32_t trailer = 0;
            ASSERT_EQ(STATUS_OK, AParcel_readInt32(p.get(), &trailer));
            EXPECT_EQ(0x5a5a5a5a, trailer);
        }
    }
}

TEST(StatusHeader, TransactionFailedArrivingOnTheWireReadsAsAFailedTransaction) {
    // Built by hand, since AParcel_writeStatusHeader never emits this exception. The header has no
    // field for a transport code, so the reader can only report the general one.
    Parcel p = parcelOf(Wire().i32(EX_TRANSACTION_FAILED).str16({}).i32(0));
    AStatus* raw = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(p.get(), &raw));
    Status received(raw);
    EXPECT_EQ(EX_TRANSACTION_FAILED, AStatus_getExceptionCode(received.get()));
    EXPECT_EQ(STATUS_FAILED_TRANSACTION, AStatus_getStatus(received.get()));
}

TEST(StatusHeader, NullMessageOnTheWireReadsAsNoMessage) {
    // A count of -1 marks a null string and no characters follow it, so the next integer is
    // already the trace size. An empty string would have count 0 plus its terminator and padding.
    Parcel p = parcelOf(Wire().i32(EX_ILLEGAL_STATE).i32(-1).i32(0));
    AStatus* raw = nullptr;
    ASSERT_EQ(STATUS_OK, AParcel_readStatusHeader(p.get(), &raw));
    Status received(raw);
    EXPECT_EQ(EX_ILLEGAL_STATE, AStatus_getExceptionCode(received.get()));
    EXPECT_STREQ("", AStatus_getMessage(received.get()));
}

}  // namespace
