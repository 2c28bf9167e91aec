// Accepted: constant tables and code only.
struct Row {
  unsigned short Port;
  unsigned char Value;
};
extern const Row Rows[2] = {{0x6E, 0x07}, {0x6F, 0x01}};
unsigned Sum() { return Rows[0].Value + Rows[1].Value; }
