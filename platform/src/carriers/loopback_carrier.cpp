#include "carriers/loopback_carrier.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace binder_host {

namespace {

void closeFrameFds(Frame* frame) {
    for (int fd : frame->fds) ::close(fd);
    frame->fds.clear();
}

}  // namespace

struct LoopbackCarrier::Link {
    struct Direction {
        std::deque<Frame> frames;
        std::condition_variable wake;
    };
    std::mutex mu;
    bool closed = false;
    Direction directions[2];

    static void deliver(const std::shared_ptr<Link>& link, int end, FrameSink* sink) {
        Direction& direction = link->directions[end];
        std::unique_lock<std::mutex> lock(link->mu);
        for (;;) {
            direction.wake.wait(lock, [&] { return link->closed || !direction.frames.empty(); });
            if (link->closed) break;
            Frame frame = std::move(direction.frames.front());
            direction.frames.pop_front();
            lock.unlock();
            sink->onFrame(std::move(frame));
            lock.lock();
        }
        std::deque<Frame> undelivered = std::move(direction.frames);
        direction.frames.clear();
        lock.unlock();
        for (Frame& frame : undelivered) closeFrameFds(&frame);
        sink->onCarrierClosed();
    }
};

std::pair<std::unique_ptr<LoopbackCarrier>, std::unique_ptr<LoopbackCarrier>>
LoopbackCarrier::makePair() {
    auto link = std::make_shared<Link>();
    return {std::make_unique<LoopbackCarrier>(link, 0), std::make_unique<LoopbackCarrier>(link, 1)};
}

LoopbackCarrier::LoopbackCarrier(std::shared_ptr<Link> link, int end)
    : link_(std::move(link)), end_(end) {}

LoopbackCarrier::~LoopbackCarrier() {
    close();
    if (!delivery_.joinable()) return;
    // The delivery thread touches only the shared link once its sink has returned.
    if (delivery_.get_id() == std::this_thread::get_id()) {
        delivery_.detach();
    } else {
        delivery_.join();
    }
}

void LoopbackCarrier::start(FrameSink* sink) {
    try {
        delivery_ = std::thread(Link::deliver, link_, end_, sink);
    } catch (const std::system_error&) {
        // No thread to deliver with: the carrier is dead from the start.
        close();
        sink->onCarrierClosed();
    }
}

SendResult LoopbackCarrier::send(Frame&& frame, SendMode) {
    std::unique_lock<std::mutex> lock(link_->mu);
    if (link_->closed || frame.bytes.size() > kMaxFrameSize) {
        const bool closed = link_->closed;
        lock.unlock();
        closeFrameFds(&frame);
        return closed ? SendResult::kClosed : SendResult::kRefused;
    }
    Link::Direction& direction = link_->directions[1 - end_];
    direction.frames.push_back(std::move(frame));
    direction.wake.notify_one();
    return SendResult::kSent;
}

void LoopbackCarrier::close() {
    std::lock_guard<std::mutex> lock(link_->mu);
    link_->closed = true;
    for (Link::Direction& direction : link_->directions) direction.wake.notify_all();
}

PeerIdentity LoopbackCarrier::peer() const { return {::getuid(), ::getpid()}; }

}  // namespace binder_host
