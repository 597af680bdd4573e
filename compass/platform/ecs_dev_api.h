// Device layer of the compass daemon: one function per driver request.
//
// On a character device each function issues the driver's ioctl. On a stand-in
// node (a regular file or FIFO under the root prefix, made by the sensor
// simulator or a test) it does the equivalent:
//  - control node: a register file of four host-order int16 (period ms,
//    accelerometer, magnetometer and orientation enable); a request whose
//    register lies past the end of the file fails. Every report is appended to
//    "<node>.reports" as an ecs_report_record, and each change of a register's
//    answer is logged as a line in "<node>.log".
//  - accelerometer node: records of three host-order int16 counts, read in turn;
//    mode requests are logged to "<node>.log".
//  - magnetometer node: records of three host-order int32 counts, read in turn;
//    the two set-up requests are logged to "<node>.log".
// A regular file starts again at its first record after its last one; a FIFO
// read waits a bounded time for the next record and fails when none comes.
#pragma once

#include <cstdint>

inline constexpr unsigned long kCtrlReqPeriod = 0x80026502;
inline constexpr unsigned long kCtrlReqAccelEnable = 0x80026513;
inline constexpr unsigned long kCtrlReqMagEnable = 0x80026515;
inline constexpr unsigned long kCtrlReqOrientEnable = 0x80026517;
inline constexpr unsigned long kCtrlReqWriteReport = 0x40346530;
inline constexpr unsigned long kAccReqSetMode = 0xC0014203;
inline constexpr unsigned long kAccReqReadXyz = 0xC002420D;
inline constexpr unsigned long kMagReqMeasure = 0x6D00;
inline constexpr unsigned long kMagReq6D01 = 0x6D01;
inline constexpr unsigned long kMagReq6D04 = 0x6D04;
inline constexpr unsigned long kMagReqReadXyz = 0x800C6D02;

inline constexpr int kReportWords = 13;

// One report as the stand-in control node records it.
struct ecs_report_record {
  uint32_t seq;            // 1 for the first report
  uint32_t accel_samples;  // stand-in accelerometer records read so far
  uint32_t mag_samples;    // stand-in magnetometer records read so far
  int32_t words[kReportWords];
};
static_assert(sizeof(ecs_report_record) == 64);

// Register offsets of the stand-in control node.
enum { kCtrlRegPeriod = 0, kCtrlRegAccel = 1, kCtrlRegMag = 2, kCtrlRegOrient = 3, kCtrlRegs = 4 };

// Opens a device by its absolute path below the root prefix (O_RDWR). -1 on failure.
int ecs_dev_open(const char* abs_path);
int ecs_dev_close(int fd);

// Control device. Each returns 0 or -1.
int ecs_ctrl_get_period(int fd, int16_t* out);
int ecs_ctrl_get_accel_enable(int fd, int16_t* out);
int ecs_ctrl_get_mag_enable(int fd, int16_t* out);
int ecs_ctrl_get_orient_enable(int fd, int16_t* out);
int ecs_ctrl_write_report(int fd, const int32_t words[kReportWords]);

// Accelerometer.
int ecs_acc_set_mode(int fd, uint8_t mode);
int ecs_acc_read_xyz(int fd, int16_t out[3]);

// Magnetometer.
int ecs_mag_measure(int fd);
int ecs_mag_req_6d01(int fd);
int ecs_mag_req_6d04(int fd);
int ecs_mag_read_xyz(int fd, int32_t out[3]);
