#pragma once
// Publishes reports through the cloud object and tracks, per message id, what
// became of each: -1 sent and not yet confirmed, 0 delivered, above 0 failed.
// Confirmations arrive on the cloud's callback thread (update); publish,
// getStatus and remove run on the main loop; one lock guards the statuses.

#include <map>
#include <mutex>
#include <string>

#include "app/file_put_iface.h"
#include "foundation/observer.h"

class Publish_Report_Interactor : public Observer_Iface {
public:
    // Status answered for an id that is not outstanding.
    static constexpr int kNotFound = -99;

    explicit Publish_Report_Interactor(File_Put_Iface* publisher);
    Publish_Report_Interactor(const Publish_Report_Interactor&) = delete;
    Publish_Report_Interactor& operator=(const Publish_Report_Interactor&) = delete;

    // 0 when the cloud accepted the message, else its result (nothing is then
    // tracked). An empty messageId is first filled with a new UUID text.
    int publish(const std::string& properties, const std::string& payload, std::string& messageId);
    int getStatus(const std::string& messageId);
    // The bytes the cloud's message for these would take against the hub's limit.
    std::size_t messageSize(const std::string& properties, const std::string& payload);
    // 0 when the entry was removed, -99 when the id is not outstanding.
    int remove(const std::string& messageId);

    // A send confirmation: the argument holds a Send_Confirmation.
    void update(Observable_Iface* subject, Observer_Argument* argument) override;

private:
    File_Put_Iface* publisher_; // not owned
    std::mutex mutex_;
    std::map<std::string, int> outstanding_;
};
