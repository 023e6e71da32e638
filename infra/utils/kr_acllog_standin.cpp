// Stand-in for the policy agents' ACL-logging helper (helper 1) until they are
// built: the notify function queues each message's payload under the helper
// row's mutex, at most KR_ACLLOG_STANDIN_QUEUE_MAX of them, and the helper
// takes the queue after every wake-up and counts what it took. Delete this file when the policy agents provide these names.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "krdpa_thread.h"
#include "krlog.h"

uint32_t kr_debug_print_kracllog_standin = KR_DEBUG_DEFAULT;

constexpr uint32_t ACLLOG_NTFY_LEN_OFFSET = 2;       // u16 payload length, little-endian
constexpr uint32_t ACLLOG_NTFY_PAYLOAD_OFFSET = 16;
constexpr uint32_t ACLLOG_NTFY_PAYLOAD_LEN = 80;
constexpr uint16_t ACLLOG_HELPER_ID = 1;
constexpr time_t ACLLOG_SLEEP_SEC = 1;

struct acllog_node {
    acllog_node *next;
    uint8_t payload[ACLLOG_NTFY_PAYLOAD_LEN];
};

// Guarded by helper 1's row mutex.
static acllog_node *aclflow_q_head = nullptr;
static acllog_node **aclflow_q_tail = &aclflow_q_head;
static std::atomic<uint32_t> aclflow_q_count{0};

static std::atomic<uint32_t> acllog_taken{0};
static std::atomic<uint32_t> acllog_dropped{0};

uint32_t kr_acllog_standin_taken(void)
{
    return acllog_taken.load(std::memory_order_relaxed);
}
uint32_t kr_acllog_standin_queued(void)
{
    return aclflow_q_count.load(std::memory_order_relaxed);
}
uint32_t kr_acllog_standin_dropped(void)
{
    return acllog_dropped.load(std::memory_order_relaxed);
}

static dpa_helper_t *acllog_row(void)
{
    for (int i = 0; i < KR_DPA_HELPER_ROWS && dpa_helper[i].id != 0; i++)
        if (dpa_helper[i].id == ACLLOG_HELPER_ID) return &dpa_helper[i];
    return nullptr;
}

static void free_nodes(acllog_node *n)
{
    while (n != nullptr) {
        acllog_node *next = n->next;
        free(n);
        n = next;
    }
}

int kr_acllog_ntfy(const kr_helper_ntfy_t *frame, uint32_t len)
{
    if (frame == nullptr) {
        KR_LOG(kr_debug_print_kracllog_standin, KR_LVL_LOG, "DPAACL_NULL_ARG acllog: ntfy - NULL message received\n");
        return -1;
    }
    uint32_t msg_len = len >= ACLLOG_NTFY_LEN_OFFSET + 2
                           ? (uint32_t)frame[ACLLOG_NTFY_LEN_OFFSET] | (uint32_t)frame[ACLLOG_NTFY_LEN_OFFSET + 1] << 8
                           : 0;
    if (msg_len != ACLLOG_NTFY_PAYLOAD_LEN || len < ACLLOG_NTFY_PAYLOAD_OFFSET + ACLLOG_NTFY_PAYLOAD_LEN) {
        KR_LOG(kr_debug_print_kracllog_standin, KR_LVL_LOG,
               "DPAACL_INTERNAL_ERROR acllog: ntfy - message length incorrect msg_len %d exp %d\n", (int)msg_len,
               (int)ACLLOG_NTFY_PAYLOAD_LEN);
        return -1;
    }
    dpa_helper_t *row = acllog_row();
    // The helper takes its queue when woken, at least once a second: until
    // then what comes beyond the bound is dropped, not queued.
    if (aclflow_q_count.load(std::memory_order_relaxed) >= KR_ACLLOG_STANDIN_QUEUE_MAX) {
        uint32_t n = acllog_dropped.fetch_add(1, std::memory_order_relaxed) + 1;
        if (n == 1 || n % KR_ACLLOG_STANDIN_QUEUE_MAX == 0)
            KR_LOG(kr_debug_print_kracllog_standin, KR_LVL_LOG,
                   "DPAACL_INTERNAL_ERROR acllog: ntfy - queue full (%u messages), %u dropped so far\n",
                   (unsigned)KR_ACLLOG_STANDIN_QUEUE_MAX, (unsigned)n);
        return -1;
    }
    acllog_node *node = static_cast<acllog_node *>(malloc(sizeof(*node)));
    if (node == nullptr) {
        KR_LOG(kr_debug_print_kracllog_standin, KR_LVL_LOG,
               "DPAACL_INTERNAL_ERROR acllog: ntfy - failed to allocate memory for message\n");
        return -1;
    }
    node->next = nullptr;
    memcpy(node->payload, frame + ACLLOG_NTFY_PAYLOAD_OFFSET, ACLLOG_NTFY_PAYLOAD_LEN);
    if (row == nullptr || krdpa_mutex_lock(row->mutex) != 0) {
        KR_LOG(kr_debug_print_kracllog_standin, KR_LVL_LOG,
               "DPAACL_INTERNAL_ERROR acllog: ntfy - failed to acquire the lock\n");
        free(node);
        return -1;
    }
    *aclflow_q_tail = node;
    aclflow_q_tail = &node->next;
    aclflow_q_count.fetch_add(1, std::memory_order_relaxed);
    if (krdpa_mutex_unlock(row->mutex) != 0) {
        KR_LOG(kr_debug_print_kracllog_standin, KR_LVL_LOG,
               "DPAACL_INTERNAL_ERROR acllogagent: commit - failed to release the lock\n");
        return -1;
    }
    KR_LOG(kr_debug_print_kracllog_standin, KR_LVL_DEBUG, "acllog: ntfy - New flow enqueued for the helper thread\n");
    return 0;
}

// Cancellation is allowed only inside the wait, so the helper is never
// stopped holding a taken queue or in the middle of its work.
void *kr_acllog_thread(void *arg)
{
    dpa_helper_t *row = kr_helper_row_of(arg);
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    for (;;) {
        struct timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += ACLLOG_SLEEP_SEC;
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
        int rc = krdpa_cond_timedwait(row->cond, row->mutex, &deadline);
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
        if (rc != 0) return nullptr;   // launched without its mutex or condition

        if (krdpa_mutex_lock(row->mutex) != 0) continue;
        acllog_node *list = aclflow_q_head;
        aclflow_q_head = nullptr;
        aclflow_q_tail = &aclflow_q_head;
        aclflow_q_count.store(0, std::memory_order_relaxed);
        krdpa_mutex_unlock(row->mutex);

        uint32_t n = 0;
        for (acllog_node *p = list; p != nullptr; p = p->next) n++;
        free_nodes(list);
        acllog_taken.fetch_add(n, std::memory_order_relaxed);
    }
}

int kr_acllog_agent_init(void)
{
    return kr_launch_helper(ACLLOG_HELPER_ID);
}

int kr_acllog_agent_exit(void)
{
    int rc = kr_cleanup_helper(ACLLOG_HELPER_ID);
    if (rc == 0) {
        // The helper has ended: what it did not take is dropped.
        free_nodes(aclflow_q_head);
        aclflow_q_head = nullptr;
        aclflow_q_tail = &aclflow_q_head;
        aclflow_q_count.store(0, std::memory_order_relaxed);
    }
    return rc;
}
