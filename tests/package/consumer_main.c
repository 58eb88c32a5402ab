/* The hosted consumer: exits with the number of failed checks. */
int ConsumerChecks(void);

int main(void) { return ConsumerChecks(); }
